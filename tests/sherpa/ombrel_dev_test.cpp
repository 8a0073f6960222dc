// Runs the built ombrel-dev program as a child process, as scripts do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text/version.h"
#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::sherpa {
namespace {

using ::testing::HasSubstr;
using testing::ShellQuote;
using ::testing::StartsWith;

using testing::DevRun;

DevRun RunDev(const testing::TempDir&, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) {
  return testing::RunOmbrelDev(args, env);
}

TEST(OmbrelDevTest, VersionPrintsOneJsonLine) {
  testing::TempDir dir;
  DevRun run = RunDev(dir, {"version"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  auto v = nlohmann::json::parse(run.lines[0]);
  EXPECT_EQ(v.at("app_version"), std::string(base::VersionText()));
  EXPECT_EQ(v.at("sherpa_onnx_version"), "1.13.4");
  EXPECT_FALSE(v.at("sherpa_onnx_git_sha1").get<std::string>().empty());
}

class OmbrelDevVadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::MakeSpeech(dir_.path(), testing::TwoPhrases(), &speech_));
  }

  // The lines must be exactly {"start_ms":N,"end_ms":M}, one per phrase.
  void ExpectSegmentLines(const DevRun& run) {
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<testing::SpanMs> got;
    for (const auto& line : run.lines) {
      EXPECT_THAT(line, StartsWith("{\"start_ms\":"));
      auto j = nlohmann::json::parse(line);
      EXPECT_EQ(j.size(), 2u) << line;
      got.push_back({j.at("start_ms").get<int64_t>(), j.at("end_ms").get<int64_t>()});
    }
    EXPECT_TRUE(testing::SegmentsMatchSpans(got, speech_.spans));
  }

  testing::TempDir dir_;
  testing::SpeechFile speech_;
};

TEST_F(OmbrelDevVadTest, PrintsOneLinePerSpeechSegment) {
  ExpectSegmentLines(RunDev(dir_, {"vad", "--wav", speech_.wav.string()}));
}

TEST_F(OmbrelDevVadTest, ModelFlagOverridesTheEnvironment) {
  const std::string legacy =
      (testing::SourceDir() / "third_party/silero-vad/silero_vad_legacy.onnx").string();
  const std::map<std::string, std::string> bad_env{
      {"OMBREL_VAD_MODEL", (dir_ / "nope.onnx").string()}};

  DevRun from_env = RunDev(dir_, {"vad", "--wav", speech_.wav.string()}, bad_env);
  EXPECT_EQ(from_env.exit_code, 1);
  EXPECT_TRUE(from_env.lines.empty());
  EXPECT_THAT(from_env.err, HasSubstr("nope.onnx\": no such file"));

  ExpectSegmentLines(
      RunDev(dir_, {"vad", "--wav", speech_.wav.string(), "--model=" + legacy}, bad_env));
}

TEST_F(OmbrelDevVadTest, UsageMistakesExit2AndFailuresExit1) {
  auto stereo = dir_ / "stereo.wav";
  std::string make_stereo =
      "sox " + ShellQuote(speech_.wav.string()) + " -t wavpcm -c 2 " + ShellQuote(stereo.string());
  ASSERT_EQ(std::system(make_stereo.c_str()), 0);

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{}, 2, "usage: ombrel-dev COMMAND"},
      {{"nope"}, 2, "unknown command \"nope\""},
      {{"vad"}, 2, "--wav is required"},
      {{"vad", "--wav"}, 2, "flag --wav needs a value"},
      {{"vad", "--wav", "a", "--wav", "b"}, 2, "flag --wav given twice"},
      {{"vad", "--speed", "2"}, 2, "unknown flag --speed"},
      {{"vad", "extra"}, 2, "unexpected argument \"extra\""},
      {{"version", "x"}, 2, "takes no arguments"},
      {{"vad", "--wav", stereo.string()}, 1, "unsupported WAV format: 16000 Hz, 2 channel(s)"},
      {{"vad", "--wav", (dir_ / "none.wav").string()}, 1, "none.wav"},
  };
  for (const auto& c : cases) {
    DevRun run = RunDev(dir_, c.args);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << what;
    EXPECT_TRUE(run.lines.empty()) << what;
    EXPECT_THAT(run.err, HasSubstr(c.err)) << what;
  }
}

}  // namespace
}  // namespace ombrel::sherpa
