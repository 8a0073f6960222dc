// The Piper engine against a fake Piper program that follows the same contract and can be told
// to misbehave (tests/engine/tts/fake_piper.cpp).
#include "engine/tts/engines/piper_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <list>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/tts/cached_player.h"
#include "engine/tts/sound/wav.h"
#include "recording_audio.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PiperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = fs::path(OMBREL_BINARY_DIR) / "tests" / "fake_piper";
    ombrel::testing::WriteFile(model_, "onnx");
    env_.emplace_back("FAKE_PIPER_LOG", log_.c_str());
    env_.emplace_back("FAKE_PIPER_RUNS", runs_.c_str());
    env_.emplace_back("FAKE_PIPER_CHILD", child_.c_str());
    env_.emplace_back("TMPDIR", tmp_.path().c_str());
    env_.emplace_back("FAKE_PIPER_MODE", "ok");
    engine_ = std::make_shared<PiperCLI>(audio_, exe_, model_, 22050);
  }
  void Mode(const std::string& m) { ASSERT_EQ(::setenv("FAKE_PIPER_MODE", m.c_str(), 1), 0); }
  std::string Logged() { return fs::exists(log_) ? ombrel::testing::ReadFile(log_) : ""; }

  int Runs() {
    const std::string runs = fs::exists(runs_) ? ombrel::testing::ReadFile(runs_) : "";
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }

  ombrel::testing::TempDir dir_, tmp_;
  fs::path exe_;
  fs::path model_ = dir_ / "en_US-amy-medium.onnx";
  fs::path log_ = dir_ / "piper.log";
  fs::path runs_ = dir_ / "runs";
  fs::path child_ = dir_ / "child";
  // Put back when the test ends: a TMPDIR left naming the removed folder fails later tests.
  std::list<ombrel::testing::ScopedEnv> env_;
  std::shared_ptr<testing::RecordingAudioContext> audio_ =
      std::make_shared<testing::RecordingAudioContext>();
  std::shared_ptr<PiperCLI> engine_;
};

TEST_F(PiperTest, CommandLines) {
  using V = std::vector<std::string>;
  const std::string m = model_.string();
  EXPECT_EQ(engine_->piperArgs(), (V{"--model", m, "--output-raw", "--speaker", "0",
                                     "--length_scale", "1.000"}));
  engine_->SetSpeed(0.25);  // stored as 0.5
  EXPECT_EQ(engine_->piperArgs().back(), "2.000");
  engine_->SetSpeed(4);
  EXPECT_EQ(engine_->piperArgs().back(), "0.500");
  EXPECT_EQ(engine_->SetSpeakerID(256).Message(), "piper speaker ID must be between 0 and 255");
  EXPECT_TRUE(engine_->SetSpeakerID(-1));
  EXPECT_EQ(engine_->piperArgs()[4], "0");
  ASSERT_FALSE(engine_->SetSpeakerID(7));
  engine_->SetSynthesisOptions({true, 1.2, 0.667, 0.8, 0.25});
  EXPECT_EQ(engine_->piperArgs(),
            (V{"--model", m, "--output-raw", "--speaker", "7", "--length_scale", "1.200",
               "--noise_scale", "0.667", "--noise_w", "0.800", "--sentence_silence", "0.250"}));
}

TEST_F(PiperTest, StartChecksTheProgramAndTheModel) {
  ASSERT_FALSE(engine_->Start());
  PiperCLI no_exe(audio_, dir_ / "nope", model_, 22050);
  EXPECT_EQ(no_exe.Start().Message(), "piper executable not found: " + (dir_ / "nope").string());
  PiperCLI no_model(audio_, exe_, dir_ / "missing.onnx", 22050);
  EXPECT_EQ(no_model.Start().Message(),
            "piper model not found: " + (dir_ / "missing.onnx").string());
  fs::create_symlink(model_, dir_ / "link.onnx");
  PiperCLI linked(audio_, exe_, dir_ / "link.onnx", 22050);
  EXPECT_EQ(linked.Start().Message(),
            "piper model is not a regular local file: " + (dir_ / "link.onnx").string());
  PiperCLI folder(audio_, exe_, dir_.path(), 22050);
  EXPECT_THAT(folder.Start().Message(), HasSubstr("is not a regular local file"));
}

TEST_F(PiperTest, SynthesisesTheSanitisedTextIntoAWAV) {
  ASSERT_FALSE(engine_->Start());
  auto audio = engine_->SynthesizeContext(base::Context::Background(), " *Gear* down ", "x");
  ASSERT_TRUE(audio) << audio.error().Message();
  EXPECT_EQ(audio->SampleRate, 22050);
  auto wav = ReadSpeechWAV(audio->WAV);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 22050u);
  EXPECT_EQ(wav->data.size(), 2u * 160 * 9);  // "Gear down"
  EXPECT_EQ(Logged(), "--model\n" + model_.string() +
                          "\n--output-raw\n--speaker\n0\n--length_scale\n1.000\nGear down");
  EXPECT_EQ(engine_->SynthesizeContext(base::Context::Background(), "[x]", "").error().Message(),
            "empty text");
}

TEST_F(PiperTest, MisbehavingProgramsAreReportedWithTheirDiagnostics) {
  ASSERT_FALSE(engine_->Start());
  auto say = [&](const std::string& mode) {
    Mode(mode);
    auto r = engine_->Synthesize("Hello", "");
    EXPECT_FALSE(r) << mode;
    return r ? std::string() : r.error().Message();
  };
  EXPECT_EQ(say("truncate"), "piper synthesize: piper returned truncated PCM audio");
  EXPECT_EQ(say("empty"), "piper synthesize: piper returned no PCM audio");
  EXPECT_EQ(say("flood"), "the voice spoke far longer than its text takes: more than 7 seconds for 5 characters");
  const std::string failed = say("fail");
  EXPECT_EQ(failed, "piper synthesize: piper exited with exit code 3: " +
                        std::string(65536 - 2, 'e') + " [stderr truncated]");
  engine_->SetSynthesisTimeout(std::chrono::milliseconds(300));
  EXPECT_EQ(say("stall"), "piper synthesis timed out");
}

TEST_F(PiperTest, CancelEndsTheChildWithTheContextsError) {
  ASSERT_FALSE(engine_->Start());
  Mode("stall");
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_FALSE(engine_->Cancel());
  });
  const auto began = std::chrono::steady_clock::now();
  auto r = engine_->Synthesize("Hello", "");
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ContextCanceled())) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  Mode("ok");
  EXPECT_TRUE(engine_->Synthesize("Hello", ""));  // later calls are unaffected
}

TEST_F(PiperTest, SpeaksThroughPlaybackAndCompletes) {
  ASSERT_FALSE(engine_->Start());
  std::atomic<int> completed{0};
  engine_->SetOnComplete([&] { ++completed; });
  engine_->SetOutputDeviceID(" default ");
  engine_->SetVolume(50);
  int started = 0;
  ASSERT_FALSE(engine_->SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(), "Hi",
                                                                 "", "fr-FR", [&] { ++started; }));
  EXPECT_EQ(started, 1);
  const std::vector<int16_t> played = testing::Samples16(audio_->played());
  ASSERT_GE(played.size(), 320u);
  EXPECT_EQ(played[0], 'H' * 10 / 2);  // at half volume
  EXPECT_EQ(audio_->listings(), 0);   // the default device, found without listing
  ASSERT_FALSE(engine_->Stop());
  for (int i = 0; i < 200 && completed.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(completed.load(), 1);
  EXPECT_TRUE(fs::is_empty(tmp_.path()));  // the temporary WAV is gone

  fs::remove(log_);
  EXPECT_FALSE(engine_->Speak("<tag>", ""));  // nothing to say: nothing runs
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(PiperTest, StopWaitsForTheRunningUtteranceAndRefusesNewOnesUntilStart) {
  ASSERT_FALSE(engine_->Start());
  Mode("slow");
  std::atomic<bool> spoke{false};
  base::Error speak_err;
  std::thread speaker([&] {
    speak_err = engine_->Speak("Hello", "");
    spoke = true;
  });
  for (int i = 0; i < 1000 && !fs::exists(log_); ++i) {  // the child is running
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(engine_->Stop());
  // Stop returned after the utterance ended: Speak has returned or is returning (the flag is
  // set just after its return, so it may lag Stop by a moment on a loaded machine).
  for (int i = 0; i < 100 && !spoke.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(spoke.load());
  speaker.join();
  EXPECT_TRUE(base::Is(speak_err, base::ContextCanceled()));
  Mode("ok");
  EXPECT_TRUE(base::Is(engine_->Speak("Again", ""), base::ContextCanceled()));
  ASSERT_FALSE(engine_->Start());
  EXPECT_FALSE(engine_->Speak("Again", ""));
}

// The player speaks directly only through an engine that cannot synthesise: a Piper whose own
// synthesis failed or stalled is not run a second time for the same utterance.
TEST_F(PiperTest, AFailedSynthesisIsNotRetriedBySpeakingDirectly) {
  ASSERT_FALSE(engine_->Start());
  cachedTTSPlayer player(engine_, nullptr, audio_, 100);
  engine::TTSRequest req;
  req.Text = "Hello";
  Mode("fail");
  EXPECT_THAT(player.Play(base::Context::Background(), req).Message(),
              HasSubstr("piper exited with exit code 3"));
  EXPECT_EQ(Runs(), 1);
  Mode("stall");
  engine_->SetSynthesisTimeout(std::chrono::milliseconds(200));
  EXPECT_EQ(player.Play(base::Context::Background(), req).Message(), "piper synthesis timed out");
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(audio_->opens(), 0);
}

// Whatever the program started is ended with it, also after an utterance that went well.
TEST_F(PiperTest, NothingThePiperStartedOutlivesTheUtterance) {
  ASSERT_FALSE(engine_->Start());
  Mode("grandchild");
  ASSERT_TRUE(engine_->Synthesize("Hello", ""));
  ASSERT_TRUE(fs::exists(child_));
  const pid_t child = std::stoi(ombrel::testing::ReadFile(child_));
  ASSERT_GT(child, 0);
  // Gone, or a zombie its new parent has yet to reap.
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, comm, state;
    return stat >> pid >> comm >> state && state != "Z";
  };
  for (int i = 0; i < 200 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(alive());
  if (alive()) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace ombrel::tts
