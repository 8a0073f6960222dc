// The cached player's choice of speaking and synthesis paths, and cancellation around them.
#include "engine/interfaces/tts_dispatch.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;

// Records every call; a call can cancel the context it was given to stand for a stop that
// arrives while the engine works.
class PlainEngine : public virtual TTSEngine {
 public:
  base::Error Cancel() override { return {}; }
  void SetCaptureChannel(std::shared_ptr<SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()>) override {}
  void SetSpeed(double) override {}
  void SetVolume(int64_t) override {}
  base::Error Speak(const std::string& text, const std::string& voice) override {
    calls.push_back("Speak:" + text + ":" + voice);
    return Finish();
  }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }

  base::Error Finish() {
    if (cancel_during_call) cancel_during_call();
    return result;
  }
  std::vector<std::string> calls;
  base::Error result;
  base::CancelFunc cancel_during_call;
};

class ContextEngine : public PlainEngine, public ContextTTSEngine {
 public:
  base::Error SpeakContext(const base::Context&, const std::string& text,
                           const std::string&) override {
    calls.push_back("SpeakContext:" + text);
    return Finish();
  }
};

class LocalizedEngine : public ContextEngine, public LocalizedTTSEngine, public TTSSynthesizer {
 public:
  base::Error SpeakForLocale(const std::string& text, const std::string&,
                             const std::string& locale) override {
    calls.push_back("SpeakForLocale:" + text + ":" + locale);
    return Finish();
  }
  base::Result<SynthesizedAudio> Synthesize(const std::string& text, const std::string&) override {
    calls.push_back("Synthesize:" + text);
    return SynthesizedAudio{.WAV = {1, 2}, .SampleRate = 22050};
  }
};

class FullEngine : public LocalizedEngine,
                   public ContextLocalizedTTSEngine,
                   public PlaybackStartingTTSEngine,
                   public ContextLocalizedTTSSynthesizer {
 public:
  base::Error SpeakContextForLocale(const base::Context&, const std::string& text,
                                    const std::string&, const std::string& locale) override {
    calls.push_back("SpeakContextForLocale:" + text + ":" + locale);
    return Finish();
  }
  base::Error SpeakContextForLocaleWithPlaybackStarted(const base::Context&,
                                                       const std::string& text,
                                                       const std::string&,
                                                       const std::string& locale,
                                                       std::function<void()> started) override {
    calls.push_back("WithPlaybackStarted:" + text + ":" + locale);
    if (started) started();
    return Finish();
  }
  base::Result<SynthesizedAudio> SynthesizeContextForLocale(const base::Context&,
                                                            const std::string& text,
                                                            const std::string&,
                                                            const std::string& locale) override {
    calls.push_back("SynthesizeContextForLocale:" + text + ":" + locale);
    return SynthesizedAudio{.WAV = {9}, .SampleRate = 24000};
  }
};

TEST(TTSDispatch, SpeaksThroughTheMostCapablePath) {
  auto ctx = base::Context::Background();
  auto plain = std::make_shared<PlainEngine>();
  EXPECT_FALSE(SpeakThroughEngine(ctx, plain, "hello", "amy", "de-DE", nullptr));
  // The plain engine is never told the locale.
  EXPECT_THAT(plain->calls, ElementsAre("Speak:hello:amy"));

  auto context = std::make_shared<ContextEngine>();
  EXPECT_FALSE(SpeakThroughEngine(ctx, context, "hello", "amy", "de-DE", nullptr));
  EXPECT_THAT(context->calls, ElementsAre("SpeakContext:hello"));

  auto localized = std::make_shared<LocalizedEngine>();
  EXPECT_FALSE(SpeakThroughEngine(ctx, localized, "hello", "amy", "de-DE", nullptr));
  EXPECT_THAT(localized->calls, ElementsAre("SpeakForLocale:hello:de-DE"));

  auto full = std::make_shared<FullEngine>();
  int started = 0;
  EXPECT_FALSE(SpeakThroughEngine(ctx, full, "hello", "amy", "de-DE", [&] { started++; }));
  EXPECT_THAT(full->calls, ElementsAre("WithPlaybackStarted:hello:de-DE"));
  EXPECT_EQ(started, 1);
}

TEST(TTSDispatch, SynthesisPrefersLocaleAndContextAndIsAbsentWithoutASynthesiser) {
  auto ctx = base::Context::Background();
  auto plain = std::make_shared<ContextEngine>();
  auto none = SynthesizeThroughEngine(ctx, plain, "hi", "amy", "en-US");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(plain->calls.empty());

  auto localized = std::make_shared<LocalizedEngine>();
  auto audio = SynthesizeThroughEngine(ctx, localized, "hi", "amy", "en-US");
  ASSERT_TRUE(audio.has_value() && audio->has_value());
  EXPECT_EQ((*audio)->SampleRate, 22050);
  EXPECT_THAT(localized->calls, ElementsAre("Synthesize:hi"));

  auto full = std::make_shared<FullEngine>();
  audio = SynthesizeThroughEngine(ctx, full, "hi", "amy", "fr-FR");
  ASSERT_TRUE(audio.has_value() && audio->has_value());
  EXPECT_EQ((*audio)->SampleRate, 24000);
  EXPECT_THAT(full->calls, ElementsAre("SynthesizeContextForLocale:hi:fr-FR"));
}

TEST(TTSDispatch, CancellationBeforeSkipsTheCallAndAfterReplacesTheResult) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto engine = std::make_shared<LocalizedEngine>();
  engine->cancel_during_call = cancel;
  // The engine succeeded, but the stop that came while it spoke wins.
  base::Error err = SpeakThroughEngine(ctx, engine, "one", "amy", "en-US", nullptr);
  EXPECT_TRUE(base::Is(err, base::ContextCanceled()));
  EXPECT_THAT(engine->calls, ElementsAre("SpeakForLocale:one:en-US"));

  engine->result = base::Error::New("device lost");
  err = SpeakThroughEngine(ctx, engine, "two", "amy", "en-US", nullptr);
  EXPECT_TRUE(base::Is(err, base::ContextCanceled()));
  EXPECT_EQ(engine->calls.size(), 1u);  // already cancelled: no second call

  auto synth = SynthesizeThroughEngine(ctx, engine, "three", "amy", "en-US");
  ASSERT_FALSE(synth.has_value());
  EXPECT_TRUE(base::Is(synth.error(), base::ContextCanceled()));
  EXPECT_EQ(engine->calls.size(), 1u);
}

TEST(TTSDispatch, AnEngineFailureIsReturnedWhenNotCancelled) {
  auto engine = std::make_shared<PlainEngine>();
  base::Error failure = base::Error::New("piper exited 1");
  engine->result = failure;
  EXPECT_TRUE(base::Is(SpeakThroughEngine(base::Context::Background(), engine, "x", "v", "", nullptr),
                       failure));
}

}  // namespace
}  // namespace ombrel::engine
