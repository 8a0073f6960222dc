// ombrel-dev engine mic-test and stt-test with a WAV fed as the microphone: the real detector
// and the trained recogniser over espeak-ng speech.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

std::vector<json> Events(const ombrel::testing::DevRun& run, const std::string& name) {
  std::vector<json> out;
  for (const std::string& line : run.lines) {
    json j = json::parse(line);
    if (j["event"] == name) out.push_back(j["payload"]);
  }
  return out;
}

TEST(EngineDeviceTestsCommandTest, RecognitionAndMicrophoneTestsOnAWav) {
  ombrel::testing::TempDir dir;
  const auto root = ombrel::testing::MakeTrainedRecogniserRoot(dir.path());
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir.path(), {"open the cargo bay"}, &speech));
  const std::string config = (dir.path() / "config").string();
  const std::map<std::string, std::string> env = {{"OMBREL_TEST_MODEL_ROOT", root.string()}};

  auto stt = ombrel::testing::RunOmbrelDev(
      {"engine", "stt-test", "--config", config, "--wav", speech.wav.string(), "--models", root.string()}, env);
  ASSERT_EQ(stt.exit_code, 0) << stt.err;
  auto statuses = Events(stt, "ombrel:stt-test");
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front()["status"], "starting");
  EXPECT_EQ(statuses[1]["status"], "recording");
  EXPECT_EQ(statuses.back(), (json{{"status", "done"}, {"text", "open the cargo bay"}}));
  auto metrics = Events(stt, "ombrel:stt-test-metrics");
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0]["primeSamples"], 8000);

  auto mic = ombrel::testing::RunOmbrelDev(
      {"engine", "mic-test", "--config", config, "--wav", speech.wav.string(), "--models", root.string()}, env);
  ASSERT_EQ(mic.exit_code, 0) << mic.err;
  auto levels = Events(mic, "ombrel:mic-test-level");
  ASSERT_GT(levels.size(), 10u);
  EXPECT_EQ(levels.back(), (json{{"level", 0}, {"done", true}}));
  auto edges = Events(mic, "ombrel:mic-test-vad");
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges.front()["speaking"], true);

  // The tests read the folder as the program's service does and make nothing in it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "models"));

  EXPECT_EQ(ombrel::testing::RunOmbrelDev({"engine", "stt-test"}).exit_code, 2);
}

// A duration that is no number of seconds to run is refused before anything starts, and named
// with its value, also when the line lacks --config as well.
TEST(EngineDeviceTestsCommandTest, BadDurationsAreRefused) {
  ombrel::testing::TempDir dir;
  for (const char* bad : {"-5", "0", "nan", "inf", "5x", "", "1e9"}) {
    SCOPED_TRACE(bad);
    const std::string said =
        fmt::format("--seconds \"{}\": wants a number above 0 and at most 3600", bad);
    auto run = ombrel::testing::RunOmbrelDev(
        {"engine", "mic-test", "--config", dir.path().string(), "--seconds", bad});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr(said));
    EXPECT_TRUE(run.lines.empty());
    auto bare = ombrel::testing::RunOmbrelDev({"engine", "mic-test", "--seconds", bad});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_THAT(bare.err, ::testing::HasSubstr(said));
  }
}

}  // namespace
}  // namespace ombrel::app
