// ombrel-dev listen on real audio: file capture, Silero voice-activity detection and the
// recogniser on the synthetic models.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"
#include "engine/pipeline/listening/listen_dev_fixture.h"
#include "testing/test_support.h"

namespace ombrel::engine {
namespace {

using testing::Lines;

TEST(PipelineListenDevTest, SpokenPhraseIsRecordedAndHandedOn) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  ombrel::testing::TempDir dir;
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir.path(), {"open the map"}, &speech));
  auto run = ombrel::testing::RunOmbrelDev(
      {"listen", "--wav", speech.wav.string(), "--models", models.root.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto starts = Lines(run, "speech-start");
  const auto captures = Lines(run, "speech-capture");
  ASSERT_FALSE(starts.empty()) ;
  ASSERT_EQ(captures.size(), starts.size()) ;
  const auto span = speech.spans[0];
  EXPECT_GE(starts.front().at("audio_ms").get<int64_t>(), span.start_ms - 100);
  EXPECT_LE(starts.front().at("audio_ms").get<int64_t>(), span.start_ms + 500);
  EXPECT_GE(captures.back().at("audio_ms").get<int64_t>(), span.end_ms - 300);
  EXPECT_LE(captures.back().at("audio_ms").get<int64_t>(), span.end_ms + 800);
  EXPECT_EQ(captures.back().at("text"), "");  // the synthetic models hear no words in speech
  EXPECT_EQ(Lines(run, "ombrel:transcription").empty(), false);
}

// The trained test recogniser as processor-c: real words from real speech reach the hand-off.
TEST(PipelineListenDevTest, TrainedRecogniserHandsTheSpokenCommandOn) {
  ombrel::testing::TempDir dir;
  const auto root = ombrel::testing::MakeTrainedRecogniserRoot(dir.path());
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir.path(), {"open the cargo bay"}, &speech));
  auto run = ombrel::testing::RunOmbrelDev({"listen", "--wav", speech.wav.string(), "--models",
                                            root.string(), "--processor", "processor-c"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto captures = Lines(run, "speech-capture");
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].at("text"), "open the cargo bay");
}

// Silero does not hear tones, so speech opens a push-to-talk recording and the tones follow
// while the key is held: the recording carries them to the recogniser, which decodes them.
TEST(PipelineListenDevTest, HeldKeyCarriesToneSpeechToTheTranscript) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  ombrel::testing::TempDir dir;
  testing::HeldKeyRecording rec;
  ASSERT_NO_FATAL_FAILURE(testing::MakeHeldKeyRecording(dir.path(), "OPEN THE MAP", &rec));
  auto run = ombrel::testing::RunOmbrelDev({"listen", "--wav", rec.wav.string(), "--ptt-script",
                                            rec.script.string(), "--models", models.root.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto captures = Lines(run, "speech-capture");
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].at("text"), "OPEN THE MAP");
  EXPECT_EQ(captures[0].at("input_source"), "profile");
  EXPECT_EQ(Lines(run, "ombrel:ptt-finalized").size(), 1u);
}

// With a wake word the keyword spotter starts between the capture and its callback: the file
// still plays every block to the pipeline, so the run sees all of it and ends with the audio.
TEST(PipelineListenDevTest, WakeWordRunsHearTheWholeFileFromItsFirstBlock) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  ombrel::testing::TempDir dir;
  const auto wav = dir.path() / "hey.wav";
  ASSERT_TRUE(ombrel::testing::MakeTones(wav, "hey jarvis"));
  const int64_t length_ms =
      static_cast<int64_t>((std::filesystem::file_size(wav) - 44) / 2) * 1000 / 16000;
  auto run = ombrel::testing::RunOmbrelDev({"listen", "--wav", wav.string(), "--wake-word",
                                            "hey jarvis", "--models", models.root.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Lines(run, "ombrel:wake-word").size(), 1u);
  const nlohmann::json last = Lines(run, "ombrel:engine-state").back();  // the stop's
  EXPECT_EQ(last.at("audio_ms").get<int64_t>(), length_ms) << "every block was delivered";
  // The run ends once the audio is through, not at the 10 s limit of a run that never is.
  EXPECT_LT(last.at("t_ms").get<int64_t>(), length_ms + 8000);
}

}  // namespace
}  // namespace ombrel::engine
