// ombrel-dev say, run as a program: the speech it plays goes to the default output device (the
// test server's null sink when there is one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using ::testing::HasSubstr;
using ombrel::testing::RunOmbrelDev;

TEST(OmbrelDevAudioSayTest, ToneVoiceSpeaksDirectlyAndCachesNothing) {
  ombrel::testing::TempDir dir;
  const std::string cache = (dir / "tts_cache").string();
  for (int i = 0; i < 2; ++i) {
    auto run = RunOmbrelDev({"say", "--text", " *Landing* gear down ", "--voice", "tone-only",
                             "--cache", cache});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(run.lines[0]),
              nlohmann::json::parse(R"({"event":"say","voice":"tone-only",)"
                                    R"("text":"Landing gear down","cached":false,"stored":false})"));
  }
  auto out = RunOmbrelDev({"say", "--text", "hi", "--voice", "tone-only", "--cache", cache,
                           "--out", (dir / "x.wav").string()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_THAT(out.err, HasSubstr("voice tone-only synthesises no audio to write"));
}

// The default voice's engine is not in this build: the system voice speaks, the second time
// from the cache, and --out writes the WAV the player would play.
TEST(OmbrelDevAudioSayTest, TheSystemVoiceSpeaksThenTheCacheAnswers) {
  ombrel::testing::TempDir dir;
  const std::string cache = (dir / "tts_cache").string();
  auto say = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"say", "--text", "Landing gear down", "--cache", cache};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = RunOmbrelDev(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.lines.empty() ? nlohmann::json() : nlohmann::json::parse(run.lines[0]);
  };
  nlohmann::json first = say({});
  EXPECT_EQ(first["voice"], "sapi-default");
  EXPECT_EQ(first["cached"], false);
  EXPECT_EQ(first["stored"], true);
  nlohmann::json second = say({});
  EXPECT_EQ(second["cached"], true);
  EXPECT_EQ(second["stored"], false);
  const std::string out = (dir / "out.wav").string();
  EXPECT_EQ(say({"--out", out})["cached"], true);
  const std::string wav = ombrel::testing::ReadFile(out);
  ASSERT_GT(wav.size(), 44u + 22050u);  // half a second or more
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  uint32_t rate;
  std::memcpy(&rate, wav.data() + 24, 4);
  EXPECT_EQ(rate, 22050u);
}

TEST(OmbrelDevAudioSayTest, RefusesUnknownVoicesAndUsageMistakes) {
  ombrel::testing::TempDir dir;
  auto unknown = RunOmbrelDev({"say", "--text", "x", "--voice", "nope", "--cache", dir.path()});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_THAT(unknown.err, HasSubstr("unknown voice nope"));
  auto usage = RunOmbrelDev({"say", "--voice", "silent"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_THAT(usage.err, HasSubstr("--text is required"));
}

}  // namespace
}  // namespace ombrel::tts
