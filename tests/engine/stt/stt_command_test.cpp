// ombrel-dev stt, run as a child process as scripts run it, on the synthetic models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::stt {
namespace {

using ::testing::HasSubstr;

using ombrel::testing::DevRun;

DevRun RunStt(const ombrel::testing::TempDir&, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> all{"stt"};
  all.insert(all.end(), args.begin(), args.end());
  return ombrel::testing::RunOmbrelDev(all, env);
}

class SttCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ombrel::testing::GetTestModels(&models_));
    tones_ = dir_ / "tones.wav";
    ASSERT_TRUE(ombrel::testing::MakeTones(tones_, "OPEN THE MAP"));
  }

  // The one JSON line of a successful run.
  static nlohmann::json Result(const DevRun& run) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.lines.size(), 1u) << run.err;
    if (run.lines.size() != 1) return {};
    return nlohmann::json::parse(run.lines[0]);
  }

  ombrel::testing::TempDir dir_;
  ombrel::testing::TestModelPaths models_;
  std::filesystem::path tones_;
};

TEST_F(SttCommandTest, TranscribesToneSpeechExactly) {
  for (const char* processor : {"processor-a", "processor-c", "processor-e"}) {
    SCOPED_TRACE(processor);
    nlohmann::json j = Result(RunStt(dir_, {"--processor", processor, "--lang", "en-US", "--wav",
                                            tones_.string(), "--models", models_.root.string()}));
    EXPECT_EQ(j, nlohmann::json::parse(std::string(R"({"processor":")") + processor +
                                       R"(","language":"en","text":"OPEN THE MAP","confidence":1.0})"));
  }
}

// The tone-alphabet models hear nothing in real speech.
TEST_F(SttCommandTest, SpokenWordsGiveNoTextWithTheSyntheticModels) {
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir_.path(), ombrel::testing::TwoPhrases(), &speech));
  for (const char* processor : {"processor-a", "processor-c"}) {
    SCOPED_TRACE(processor);
    nlohmann::json j = Result(RunStt(
        dir_, {"--processor", processor, "--wav", speech.wav.string(), "--models",
               models_.root.string()}));
    EXPECT_EQ(j.value("text", "?"), "");
  }
}

// Without --models the locator's roots are searched: here the user root below
// XDG_CONFIG_HOME; the default processor for Spanish is "processor-e".
TEST_F(SttCommandTest, FindsModelsBelowTheLocatorsRoots) {
  const auto config = dir_ / "config";
  std::filesystem::create_directories(config / "ombrel");
  std::filesystem::create_directory_symlink(models_.root, config / "ombrel/models");
  nlohmann::json j = Result(RunStt(dir_, {"--lang", "es", "--wav", tones_.string()},
                                   {{"XDG_CONFIG_HOME", config.string()}}));
  EXPECT_EQ(j.value("processor", ""), "processor-e");
  EXPECT_EQ(j.value("text", ""), "OPEN THE MAP");

  DevRun missing = RunStt(dir_, {"--wav", tones_.string()},
                          {{"XDG_CONFIG_HOME", (dir_ / "empty").string()}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("processor-c is not installed"));
}

// The small recogniser trained on espeak-ng speech (tools/test-recogniser), found where the
// processor-c configuration looks, writes out phrases that training held out, spoken in the
// plain American voice, which training never used either.
TEST_F(SttCommandTest, TrainedTestRecogniserTranscribesUnseenSpeech) {
  const std::string root =
      (ombrel::testing::SourceDir() / "tests/fixtures/test-recogniser").string();
  for (const std::string phrase :
       {"lower the landing gear", "boost shields", "target nearest enemy", "open the cargo bay"}) {
    SCOPED_TRACE(phrase);
    ombrel::testing::SpeechFile speech;
    ASSERT_TRUE(ombrel::testing::MakeSpeech(dir_.path(), {phrase}, &speech));
    nlohmann::json j = Result(RunStt(
        dir_, {"--processor", "processor-c", "--wav", speech.wav.string(), "--models", root}));
    EXPECT_EQ(j.value("text", "?"), phrase);
  }
}

TEST_F(SttCommandTest, UsageMistakesExit2AndFailuresExit1) {
  const std::string root = models_.root.string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"--processor", "processor-a"}, 2, "--wav is required"},
      {{"--wav", tones_.string(), "--speed", "2"}, 2, "unknown flag --speed"},
      {{"--wav", tones_.string(), "--processor", "processor-b", "--lang", "fr", "--models", root},
       1, "processor-b does not support French speech recognition"},
      {{"--wav", tones_.string(), "--lang", "klingon", "--models", root}, 1,
       "unsupported speech language \"klingon\""},
      {{"--wav", tones_.string(), "--processor", "processor-d", "--models", root}, 1,
       "tiny.en-encoder.int8.onnx\": not an ONNX model"},
      {{"--wav", (dir_ / "none.wav").string(), "--models", root}, 1, "none.wav"},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    DevRun run = RunStt(dir_, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << what;
    EXPECT_TRUE(run.lines.empty()) << what;
    EXPECT_THAT(run.err, HasSubstr(c.err)) << what;
  }
}

}  // namespace
}  // namespace ombrel::stt
