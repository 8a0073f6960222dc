// The system voice: espeak-ng for real where the words matter, the engine's replaceable
// synthesis and playback where the order of events does.
#include "engine/tts/engines/sapi_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/time/fake_clock.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"
#include "engine/tts/sound/wav.h"
#include "platform/speech/system_voice.h"

namespace ombrel::tts {
namespace {

using ::testing::ElementsAre;

TEST(SAPIRateTest, SpeedsMapToRates) {
  const std::vector<std::pair<double, int>> table{{0.25, -10}, {0.5, -10}, {0.75, -2}, {1, 0},
                                                  {1.5, 5},    {1.99, 9},  {2, 10},    {3, 10}};
  for (auto [speed, rate] : table) EXPECT_EQ(SAPIRate(speed), rate) << speed;
  EXPECT_EQ(platform::SystemVoiceWordsPerMinute(0), 175);
  EXPECT_EQ(platform::SystemVoiceWordsPerMinute(-10), 80);  // a third of normal, at least 80
  EXPECT_EQ(platform::SystemVoiceWordsPerMinute(10), 450);  // three times, at most 450
  EXPECT_EQ(platform::SystemVoiceWordsPerMinute(5), 303);
}

TEST(SystemVoiceTest, SynthesisesSpeechAt22050HzAndTheRateChangesItsLength) {
  ASSERT_FALSE(platform::ProbeSystemVoice());
  auto bg = base::Context::Background();
  auto slow = platform::SynthesizeSystemVoicePCM(bg, "Shields up, weapons ready", -5, nullptr);
  auto fast = platform::SynthesizeSystemVoicePCM(bg, "Shields up, weapons ready", 5, nullptr);
  ASSERT_TRUE(slow && fast);
  // Half a second or more of speech, most of it not silence.
  EXPECT_GT(slow->size(), 2u * 11025);
  EXPECT_GT(slow->size(), fast->size() * 3 / 2);
  size_t loud = 0;
  for (size_t i = 0; i + 1 < fast->size(); i += 2) {
    const auto s = static_cast<int16_t>((*fast)[i] | ((*fast)[i + 1] << 8));
    loud += std::abs(s) > 500;
  }
  EXPECT_GT(loud, fast->size() / 2 / 5);
}

// A wall of text is refused once its speech passes the output limit, rather than held whole
// in memory (900,000 characters are some sixteen hours of speech).
TEST(SystemVoiceTest, SpeechPastTheOutputLimitIsRefused) {
  ASSERT_FALSE(platform::ProbeSystemVoice());
  std::string wall;
  while (wall.size() < 900000) wall += "gear down shields up ";
  auto refused = platform::SynthesizeSystemVoicePCM(base::Context::Background(), wall, 0, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the text is too long to speak: its speech exceeds 25 minutes");
  // The voice is whole again for the next text.
  auto next = platform::SynthesizeSystemVoicePCM(base::Context::Background(), "Shields up", 0, nullptr);
  ASSERT_TRUE(next);
  EXPECT_GT(next->size(), 2u * 4410);
}

TEST(SystemVoiceTest, AnEndedContextAbandonsTheSynthesisAndTheNextOneIsWhole) {
  auto before = platform::SynthesizeSystemVoicePCM(base::Context::Background(), "Hello", 0, nullptr);
  ASSERT_TRUE(before);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  platform::SystemVoiceObserver observer;
  int pending = 0;
  observer.pending = [&, c = cancel] {
    ++pending;
    c();
  };
  auto cut = platform::SynthesizeSystemVoicePCM(
      ctx, "This sentence is long enough to be cut off before its end", 0, &observer);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(base::Is(cut.error(), base::ContextCanceled()));
  EXPECT_EQ(pending, 1);
  // Nothing of the cut sentence is left over (the voice varies a little from run to run).
  auto after = platform::SynthesizeSystemVoicePCM(base::Context::Background(), "Hello", 0, nullptr);
  ASSERT_TRUE(after);
  EXPECT_NEAR(static_cast<double>(after->size()), static_cast<double>(before->size()),
              0.05 * static_cast<double>(before->size()));
}

TEST(SAPIEngineRealTest, SynthesizeContextGivesAWAVAt22050) {
  SAPIEngine engine;
  ASSERT_FALSE(engine.Start());
  auto audio = engine.SynthesizeContext(base::Context::Background(), "  *Shields* up ", "ignored");
  ASSERT_TRUE(audio) << audio.error().Message();
  EXPECT_EQ(audio->SampleRate, 22050);
  auto wav = ReadSpeechWAV(audio->WAV);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 22050u);
  EXPECT_FALSE(ValidateCanonicalWAV(audio->WAV));
  EXPECT_EQ(engine.SynthesizeContext(base::Context::Background(), "[pause]", "").error().Message(),
            "empty text");
}

// Replaces the engine's synthesis and playback with recorders.
class SAPIEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_synthesize = synthesizeSAPIPCM;
    saved_play = playSAPIPCM;
    synthesizeSAPIPCM = [this](const base::Context& ctx, const std::string& text, int rate) {
      Log("synth:" + text + ":" + std::to_string(rate));
      if (during_synthesis) during_synthesis();
      if (base::Error err = ctx.Err()) return base::Result<std::vector<uint8_t>>(base::Fail(err));
      return base::Result<std::vector<uint8_t>>(std::vector<uint8_t>{1, 0, 2, 0});
    };
    playSAPIPCM = [this](const base::Context&, const std::vector<uint8_t>& pcm, int64_t volume,
                         PlaybackStartedFunc started) {
      Log("play:" + std::to_string(pcm.size()) + ":" + std::to_string(volume));
      if (during_playback) during_playback();
      if (started) started();
      Log("played");
      return base::Error();
    };
  }
  void TearDown() override {
    synthesizeSAPIPCM = saved_synthesize;
    playSAPIPCM = saved_play;
  }
  void Log(std::string s) {
    std::lock_guard lk(mu);
    log.push_back(std::move(s));
  }
  std::vector<std::string> Logged() {
    std::lock_guard lk(mu);
    return log;
  }
  std::mutex mu;
  std::vector<std::string> log;
  std::function<void()> during_synthesis, during_playback;
  SAPISynthesizeFunc saved_synthesize;
  SAPIPlayFunc saved_play;
};

TEST_F(SAPIEngineTest, SpeaksOnlyBetweenStartAndStop) {
  SAPIEngine engine;
  EXPECT_FALSE(engine.Speak("<tag>", ""));  // nothing to say: success even before Start
  EXPECT_EQ(engine.Speak("Hello", "").Message(), "SAPI not initialized");
  ASSERT_FALSE(engine.Start());
  engine.SetSpeed(1.5);
  engine.SetVolume(180);
  int started = 0;
  ASSERT_FALSE(engine.SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(),
                                                               "Hello *there*", "voice", "fr-FR",
                                                               [&] { ++started; }));
  EXPECT_THAT(Logged(), ElementsAre("synth:Hello there:5", "play:4:100", "played"));
  EXPECT_EQ(started, 1);
  ASSERT_FALSE(engine.Stop());
  EXPECT_EQ(engine.Speak("Hello", "").Message(), "SAPI not initialized");
}

TEST_F(SAPIEngineTest, UtterancesRunOneAtATimePlaybackIncluded) {
  SAPIEngine engine;
  ASSERT_FALSE(engine.Start());
  std::promise<void> playing;
  std::promise<void> finish;
  std::shared_future<void> go = finish.get_future().share();
  std::atomic<int> plays{0};
  during_playback = [&] {
    if (plays++ == 0) {
      playing.set_value();
      go.wait();
    }
  };
  std::thread first([&] { ASSERT_FALSE(engine.Speak("one", "")); });
  playing.get_future().wait();
  std::thread second([&] { ASSERT_FALSE(engine.Speak("two", "")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(Logged(), ElementsAre("synth:one:0", "play:4:100"));  // two is still waiting
  finish.set_value();
  first.join();
  second.join();
  EXPECT_THAT(Logged(), ElementsAre("synth:one:0", "play:4:100", "played", "synth:two:0",
                                    "play:4:100", "played"));
}

TEST_F(SAPIEngineTest, CancelDuringSynthesisPlaysNothingAndSkipsTheCompletion) {
  SAPIEngine engine;
  ASSERT_FALSE(engine.Start());
  std::atomic<int> completed{0};
  engine.SetOnComplete([&] { ++completed; });
  during_synthesis = [&] { ASSERT_FALSE(engine.Cancel()); };
  EXPECT_TRUE(base::Is(engine.Speak("Hello", ""), base::ContextCanceled()));
  EXPECT_THAT(Logged(), ElementsAre("synth:Hello:0"));
  during_synthesis = nullptr;
  ASSERT_FALSE(engine.Speak("Again", ""));  // the engine stays started
  ASSERT_FALSE(engine.Stop());              // joins nothing: the callback runs on its own
  for (int i = 0; i < 100 && completed.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(completed.load(), 1);
}

TEST_F(SAPIEngineTest, TheFixtureNeedsARunsSpeechContext) {
  int synth_calls = 0;
  during_synthesis = [&] { ++synth_calls; };
  EXPECT_EQ(playFillerQualificationFixture(base::Context::Background(), "Hmm", 100, nullptr)
                .Message(),
            "filler qualification has no owned native speech context");
  EXPECT_EQ(synth_calls, 0);
}

TEST_F(SAPIEngineTest, TheHoldModePausesTheFillersSynthesisUntilTheLeaseEnds) {
  const std::string command = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  base::FakeClock clock;
  auto harness = engine::NewFillerQualification("run-1", clock);
  ASSERT_FALSE(harness->Arm("answer-during-synthesis").second);
  auto lease = harness->bind(command);
  ASSERT_TRUE(lease);
  auto speech = lease->speech(1, true, command);
  ASSERT_TRUE(speech);
  auto playback = base::WithCancel(base::Context::Background());
  engine::attachFillerQualificationSpeech(playback.ctx, speech);

  auto result = std::async(std::launch::async, [&] {
    return playFillerQualificationFixture(playback.ctx, "Let me check that for you", 100, nullptr);
  });
  auto phases = [&] {
    std::vector<std::string> out;
    for (const auto& e : harness->Snapshot().Events) out.push_back(e.Phase);
    return out;
  };
  for (int i = 0; i < 400; ++i) {
    auto p = phases();
    if (std::find(p.begin(), p.end(), "qa-synthesis-held") != p.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(phases(), ::testing::IsSupersetOf({"synthesis-start", "native-synthesis-pending",
                                                 "qa-synthesis-held"}));
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  harness->Disarm();  // the lease ends: the held synthesis gives up
  base::Error err = result.get();
  EXPECT_TRUE(err);
  EXPECT_TRUE(Logged().empty());  // nothing played
}

}  // namespace
}  // namespace ombrel::tts
