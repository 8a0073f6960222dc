// ombrel-dev listen on real audio: file capture, Silero voice-activity detection and the
// recogniser on the synthetic models.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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
  // Every block of the file, then the second of silence the tool plays after it.
  EXPECT_EQ(last.at("audio_ms").get<int64_t>(), length_ms + 1000) << "every block was delivered";
  // The run ends once the audio is through, not at the 10 s limit of a run that never is.
  EXPECT_LT(last.at("t_ms").get<int64_t>(), length_ms + 8000);
}

// 0.1 s of 16 kHz mono silence.
void WriteSilence(const std::filesystem::path& p) {
  const uint32_t data = 3200;
  std::string h = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i)); };
  auto u16 = [&](uint16_t v) { h += static_cast<char>(v); h += static_cast<char>(v >> 8); };
  u32(36 + data);
  h += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  h += "data";
  u32(data);
  ombrel::testing::WriteFile(p, h + std::string(data, '\0'));
}

// A FIFO named as the push-to-talk script or the profile fails the run at once; a run still
// blocked after a while is released through the FIFO, so a hang fails instead of never ending.
TEST(PipelineListenDevTest, AFifoNamedAsScriptOrProfileFailsAtOnce) {
  ombrel::testing::TempDir dir;
  WriteSilence(dir / "silence.wav");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* flag : {"--ptt-script", "--profile"}) {
    SCOPED_TRACE(flag);
    auto done = std::async(std::launch::async, [&] {
      return ombrel::testing::RunOmbrelDev(
          {"listen", "--wav", (dir / "silence.wav").string(), flag, (dir / "fifo").string()});
    });
    bool blocked = false;
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      blocked = true;
      const int w = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
    const auto run = done.get();
    EXPECT_FALSE(blocked) << "the run waited on the FIFO";
    EXPECT_NE(run.exit_code, 0);
    EXPECT_THAT(run.err, ::testing::HasSubstr("not a regular file"));
  }
}

}  // namespace
}  // namespace ombrel::engine
