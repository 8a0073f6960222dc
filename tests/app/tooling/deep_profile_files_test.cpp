// The developer program's commands that read a profile file refuse one nested too deep for a
// walk of its tree (300,000 lists inside "bindings", 600 KB) with the reason, and end normally.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/wav_header.h"
#include "engine/gateway/fake_gateway.h"
#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

TEST(DeepProfileFiles, EachCommandThatReadsAProfileRefusesIt) {
  ombrel::testing::TempDir dir;
  const auto deep = dir / "deep.json";
  ombrel::testing::WriteFile(deep, R"({"id":"p1","name":"Deep","gameId":"g1","bindings":{"gear":)" +
                                       std::string(300000, '[') + std::string(300000, ']') + "}}");
  // A tenth of a second of silence for listen, which reads the audio before the profile.
  const auto wav = dir / "silence.wav";
  const uint32_t bytes = 3200;
  const auto header = audio::buildWAVHeader(bytes, 16000);
  ombrel::testing::WriteFile(wav, std::string(header.begin(), header.end()) + std::string(bytes, '\0'));
  gateway::testing::FakeGateway gw;

  const struct {
    const char* name;
    std::vector<std::string> args;
    bool names_the_file = true;
  } commands[] = {
      {"gateway resolve",
       {"gateway", "--url", gw.url(), "resolve", "--text", "gear", "--profile", deep.string(), "--token", "t"}},
      {"listen", {"listen", "--wav", wav.string(), "--profile", deep.string()}},
      {"starters generate",
       {"starters", "generate", "--config", dir.path().string(), "--profile", deep.string(), "--gateway",
        gw.url(), "--token", "t"}},
      // The other readers of a JSON file the user names: the same reason, not "invalid JSON".
      {"resolve", {"resolve", "--profile", deep.string(), "--text", "gear"}, false},
      {"profiles update", {"profiles", "update", "p1", "--patch", deep.string(), "--config", dir.path().string()}},
      {"bindings parse", {"bindings", "parse", deep.string()}, false},
      {"assets plan",
       {"assets", "plan", "--manifest", deep.string(), "--models", (dir / "models").string(), "--config",
        dir.path().string()},
       false},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    const auto run = ombrel::testing::RunOmbrelDev(c.args, {{"XDG_DATA_HOME", (dir / "data").string()}});
    EXPECT_EQ(run.exit_code, 1) << run.err;  // -1 when a signal ended it
    if (c.names_the_file) {
      EXPECT_THAT(run.err, ::testing::HasSubstr(deep.string()));
    }
    EXPECT_THAT(run.err, ::testing::HasSubstr("JSON nesting deeper than 512 levels"));
  }
  EXPECT_TRUE(gw.Exchanges().empty());
}

}  // namespace
}  // namespace ombrel::app
