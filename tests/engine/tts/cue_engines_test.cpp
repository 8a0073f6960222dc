#include "engine/tts/engines/cue_engines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/tts/sound/tone.h"
#include "recording_audio.h"

namespace ombrel::tts {
namespace {

TEST(ToneTest, Is120MillisecondsOfA22PercentSineWithFades) {
  const auto s = ToneSamples();
  ASSERT_EQ(s.size(), 1920u);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), 7208);
  EXPECT_EQ(*std::min_element(s.begin(), s.end()), -7208);
  EXPECT_EQ(s[350], 7208);  // sin = 1 with the envelope at 1
  EXPECT_EQ(s[450], -7208);
  EXPECT_EQ(s[50], static_cast<int16_t>(32767 * (50.0 / 320 * 0.22 * -1)));  // fading in
  EXPECT_EQ(s[1910], static_cast<int16_t>(32767 * (10.0 / 320 * 0.22 *
                                                     std::sin(2 * M_PI * 880 * 1910 / 16000.0))));
}

TEST(SilentEngineTest, SucceedsSilentlyAndReturnsAnEndedContextsError) {
  SilentEngine e;
  int started = 0;
  EXPECT_FALSE(e.Speak("hello", "silent"));
  EXPECT_FALSE(e.SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(), "hi", "",
                                                          "en-US", [&] { ++started; }));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(base::Is(e.SpeakContext(ctx, "hi", ""), base::ContextCanceled()));
  EXPECT_TRUE(base::Is(e.SpeakContextForLocaleWithPlaybackStarted(ctx, "hi", "", "", [&] {
    ++started;
  }), base::ContextCanceled()));
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(e.SkipFillerTTS());
  EXPECT_TRUE(e.DisableFallbackTTS());
}

TEST(ToneEngineTest, PlaysTheSameToneWhateverItIsAskedAndStartsOnce) {
  auto audio = std::make_shared<testing::RecordingAudioContext>();
  ToneEngine e(audio);
  e.SetVolume(3);
  e.SetSpeed(2.5);
  int started = 0;
  ASSERT_FALSE(e.SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(),
                                                          "Landing gear down", "piper-amy-medium",
                                                          "fr-FR", [&] { ++started; }));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(audio->opened().sample_rate, 16000u);
  const auto tone = ToneSamples();
  std::vector<int16_t> played = testing::Samples16(audio->played());
  ASSERT_GE(played.size(), tone.size());
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), played.begin()));  // full volume

  ASSERT_FALSE(e.Speak("anything", "other"));
  played = testing::Samples16(audio->played());
  EXPECT_EQ(std::count(played.begin(), played.end(), 7208), 2 * std::count(tone.begin(), tone.end(), 7208));
  EXPECT_TRUE(e.SkipFillerTTS());
  EXPECT_TRUE(e.DisableFallbackTTS());
}

TEST(ToneEngineTest, AnEndedContextPlaysNothingAndNoAudioIsNoFailure) {
  auto audio = std::make_shared<testing::RecordingAudioContext>();
  ToneEngine e(audio);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(base::Is(e.SpeakContext(ctx, "x", ""), base::ContextCanceled()));
  EXPECT_EQ(audio->opens(), 0);

  ToneEngine mute(nullptr);
  int started = 0;
  EXPECT_FALSE(mute.SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(), "x", "",
                                                             "", [&] { ++started; }));
  EXPECT_EQ(started, 0);
}

}  // namespace
}  // namespace ombrel::tts
