#include "app/voiceengine/speech/fallback_speech.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/voiceengine/speech/speech_assembly.h"
#include "base/errors/log.h"
#include "platform/audio/audio_context.h"

namespace ombrel::app {
namespace {

struct Said {
  std::string engine, text, voice, locale;
};

// A speech engine whose speaking gives a chosen error, optionally after starting playback.
class FakeEngine : public engine::ContextTTSEngine,
                   public engine::PlaybackStartingTTSEngine,
                   public engine::FallbackRefusingTTSEngine,
                   public engine::FillerSkippingTTSEngine {
 public:
  FakeEngine(std::string name, std::vector<Said>* log) : name_(std::move(name)), log_(log) {}
  base::Error fail;
  bool refuseFallback = false;
  bool startPlayback = false;
  base::Error cancelErr, stopErr, startErr;
  int starts = 0, stops = 0;
  std::function<void()> onComplete;

  base::Error Cancel() override { return cancelErr; }
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()> cb) override { onComplete = std::move(cb); }
  void SetSpeed(double) override {}
  void SetVolume(int64_t) override {}
  base::Error Speak(const std::string& t, const std::string& v) override {
    return SpeakContext(base::Context::Background(), t, v);
  }
  base::Error SpeakContext(const base::Context& ctx, const std::string& t,
                           const std::string& v) override {
    return SpeakContextForLocaleWithPlaybackStarted(ctx, t, v, "", nullptr);
  }
  base::Error Start() override {
    ++starts;
    return startErr;
  }
  base::Error Stop() override {
    ++stops;
    return stopErr;
  }
  base::Error SpeakContextForLocaleWithPlaybackStarted(const base::Context&, const std::string& t,
                                                       const std::string& v,
                                                       const std::string& locale,
                                                       std::function<void()> started) override {
    log_->push_back({name_, t, v, locale});
    if ((startPlayback || !fail) && started) started();
    if (!fail && onComplete) onComplete();
    return fail;
  }
  bool DisableFallbackTTS() override { return refuseFallback; }
  bool SkipFillerTTS() override { return refuseFallback; }

 private:
  std::string name_;
  std::vector<Said>* log_;
};

// The plain operations, doing nothing.
class QuietEngine : public engine::TTSEngine {
 public:
  base::Error Cancel() override { return {}; }
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()>) override {}
  void SetSpeed(double) override {}
  void SetVolume(int64_t) override {}
  base::Error Speak(const std::string&, const std::string&) override { return {}; }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
};

// An engine that only speaks with a context and a locale (as the cloud voice does).
class LocalizedEngine final : public QuietEngine, public engine::ContextLocalizedTTSEngine {
 public:
  explicit LocalizedEngine(std::vector<Said>* log) : log_(log) {}
  base::Error fail;
  base::Error SpeakContextForLocale(const base::Context&, const std::string& t,
                                    const std::string& v, const std::string& locale) override {
    log_->push_back({"cloud", t, v, locale});
    return fail;
  }

 private:
  std::vector<Said>* log_;
};

struct Fixture {
  std::vector<Said> said;
  std::vector<std::shared_ptr<FakeEngine>> fallbacks;
  std::string activeVoice;
  bool noFallback = false;
  std::vector<std::string> logLines;
  base::LogObserver previousObserver;

  Fixture() {
    previousObserver = base::SetLogObserver([this](std::string_view l) { logLines.emplace_back(l); });
  }
  ~Fixture() { base::SetLogObserver(previousObserver); }

  std::shared_ptr<const FallbackSpeechHost> Host() {
    auto host = std::make_shared<FallbackSpeechHost>();
    host->activeVoiceID = [this] { return activeVoice; };
    host->profileVoiceID = [] { return " piper-amy-medium "; };
    host->createFallbackTTSEngine = [this]() -> std::shared_ptr<engine::TTSEngine> {
      if (noFallback) return nullptr;
      fallbacks.push_back(std::make_shared<FakeEngine>("sapi", &said));
      return fallbacks.back();
    };
    return host;
  }
  std::shared_ptr<FakeEngine> Primary(base::Error fail = {}) {
    auto p = std::make_shared<FakeEngine>("primary", &said);
    p->fail = std::move(fail);
    return p;
  }
  std::vector<std::string> Engines() const {
    std::vector<std::string> out;
    for (const Said& s : said) out.push_back(s.engine);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST(FallbackSpeechTest, AFailingPrimaryIsFollowedByExactlyOneSystemVoiceUtterance) {
  Fixture f;
  auto primary = f.Primary(base::Error::New("piper crashed"));
  serviceFallbackTTSEngine wrapper(f.Host(), primary);
  int completions = 0;
  wrapper.SetOnComplete([&] { ++completions; });
  int started = 0;
  EXPECT_FALSE(wrapper.SpeakContextForLocaleWithPlaybackStarted(
      base::Context::Background(), "Gear down", "", "de-DE", [&] { ++started; }));
  EXPECT_EQ(f.Engines(), (Names{"primary", "sapi"}));
  EXPECT_EQ(f.said[1].text, "Gear down");
  EXPECT_EQ(f.said[1].voice, "piper-amy-medium") << "the same resolved voice as the primary";
  EXPECT_EQ(f.said[1].locale, "de-DE");
  ASSERT_EQ(f.fallbacks.size(), 1u);
  EXPECT_EQ(f.fallbacks[0]->starts, 1);
  EXPECT_EQ(f.fallbacks[0]->stops, 1);
  EXPECT_EQ(completions, 1) << "told by the engine that finally spoke";
  EXPECT_EQ(started, 1);
  ASSERT_FALSE(f.logLines.empty());
  EXPECT_NE(f.logLines[0].find("[VoiceEngine] playback-aware primary TTS failed, falling back "
                               "to SAPI: piper crashed"),
            std::string::npos);

  // Every other speaking path falls back once too.
  f.said.clear();
  EXPECT_FALSE(wrapper.Speak("a", "v"));
  EXPECT_FALSE(wrapper.SpeakForLocale("b", "v", "fr-FR"));
  EXPECT_FALSE(speakWithFallback(*f.Host(), primary, "c", "", nullptr));
  EXPECT_EQ(f.Engines(), (Names{"primary", "sapi", "primary", "sapi", "primary", "sapi"}));
}

TEST(FallbackSpeechTest, ACancelledUtteranceIsNeverRepeated) {
  Fixture f;
  base::CancelableContext ctx = base::WithCancel(base::Context::Background());
  auto primary = f.Primary(base::ContextCanceled());
  serviceFallbackTTSEngine wrapper(f.Host(), primary);
  EXPECT_TRUE(base::Is(wrapper.SpeakContext(base::Context::Background(), "x", "v"),
                       base::ContextCanceled()));
  EXPECT_TRUE(base::Is(speakWithFallback(*f.Host(), primary, "x", "v", nullptr),
                       base::ContextCanceled()));
  ctx.cancel();
  primary->fail = base::Error::New("interrupted");
  EXPECT_TRUE(base::Is(wrapper.SpeakContextForLocale(ctx.ctx, "x", "v", "en-US"),
                       base::ContextCanceled()));
  EXPECT_TRUE(base::Is(wrapper.SpeakContext(ctx.ctx, "x", "v"), base::ContextCanceled()));
  EXPECT_TRUE(f.fallbacks.empty());
}

TEST(FallbackSpeechTest, EnginesThatRefuseAFallbackReportTheirError) {
  Fixture f;
  auto tone = f.Primary(base::Error::New("no device"));
  tone->refuseFallback = true;
  serviceFallbackTTSEngine wrapper(f.Host(), tone);
  EXPECT_TRUE(wrapper.DisableFallbackTTS());
  EXPECT_TRUE(wrapper.SkipFillerTTS());
  EXPECT_EQ(wrapper.Speak("x", "").Message(), "no device");
  EXPECT_EQ(wrapper.SpeakForLocale("x", "", "en-US").Message(), "no device");
  EXPECT_EQ(speakWithFallback(*f.Host(), tone, "x", "", nullptr).Message(), "no device");
  EXPECT_TRUE(f.fallbacks.empty());

  // On the localized path the refusal is not asked: a failure always falls back.
  auto cloud = std::make_shared<LocalizedEngine>(&f.said);
  cloud->fail = base::Error::New("gateway down");
  serviceFallbackTTSEngine cloudWrapper(f.Host(), cloud);
  EXPECT_FALSE(cloudWrapper.SpeakForLocale("x", "ombrel-iris", "fr-FR"));
  EXPECT_EQ(f.Engines().back(), "sapi");
  EXPECT_EQ(f.said.back().voice, "ombrel-iris");
}

TEST(FallbackSpeechTest, PlaybackStartedRunsOnceWhenBothEnginesStartPlayback) {
  Fixture f;
  auto primary = f.Primary(base::Error::New("broke mid-utterance"));
  primary->startPlayback = true;
  serviceFallbackTTSEngine wrapper(f.Host(), primary);
  int started = 0;
  EXPECT_FALSE(wrapper.SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(), "x",
                                                                "", "", [&] { ++started; }));
  EXPECT_EQ(f.Engines(), (Names{"primary", "sapi"}));
  EXPECT_EQ(started, 1);
}

TEST(FallbackSpeechTest, WithoutPrimaryEverythingIsSpokenByTheSystemVoice) {
  Fixture f;
  serviceFallbackTTSEngine wrapper(f.Host(), nullptr);
  EXPECT_FALSE(wrapper.Start());
  EXPECT_FALSE(wrapper.Speak("one", ""));
  EXPECT_FALSE(wrapper.SpeakForLocale("two", "", "fr-FR"));
  EXPECT_FALSE(SpeakWithFallback(*f.Host(), nullptr, "three", ""));
  EXPECT_EQ(f.Engines(), (Names{"sapi", "sapi", "sapi"}));
  EXPECT_EQ(wrapper.SynthesizeContext(base::Context::Background(), "x", "").error().Message(),
            "primary TTS engine not configured");
  EXPECT_FALSE(wrapper.DisableFallbackTTS());
}

TEST(FallbackSpeechTest, FallbackFailures) {
  Fixture f;
  auto primary = f.Primary(base::Error::New("down"));
  f.noFallback = true;
  EXPECT_EQ(speakWithFallback(*f.Host(), primary, "x", "", nullptr).Message(),
            "fallback TTS engine unavailable");
  f.noFallback = false;
  FallbackSpeechHost failing = *f.Host();
  const base::Error probe = base::Error::New("SAPI not initialized");
  failing.createFallbackTTSEngine = [&]() -> std::shared_ptr<engine::TTSEngine> {
    auto e = std::make_shared<FakeEngine>("sapi", &f.said);
    e->startErr = probe;
    return e;
  };
  base::Error err = speakWithFallback(failing, primary, "x", "", nullptr);
  EXPECT_EQ(err.Message(), "start fallback TTS engine: SAPI not initialized");
  EXPECT_TRUE(base::Is(err, probe));
  failing.createFallbackTTSEngine = [&]() -> std::shared_ptr<engine::TTSEngine> {
    auto e = std::make_shared<FakeEngine>("sapi", &f.said);
    e->fail = base::Error::New("no voice");
    e->stopErr = base::Error::New("stuck");
    return e;
  };
  EXPECT_EQ(speakWithFallback(failing, primary, "x", "", nullptr).Message(),
            "fallback TTS speak failed: no voice");
  EXPECT_NE(f.logLines.back().find("[VoiceEngine] fallback TTS stop failed: stuck"),
            std::string::npos);
  serviceFallbackTTSEngine orphan(nullptr, primary);
  EXPECT_EQ(orphan.Speak("x", "").Message(), "voice engine service not configured");
  EXPECT_EQ(orphan.Synthesize("x", "").error().Message(), "voice engine service not configured");
}

TEST(FallbackSpeechTest, UnderTheLeaseACloudVoiceIsBuiltAnew) {
  Fixture f;
  SpeechAssemblyInputs in;
  in.audio = std::shared_ptr<platform::AudioContext>(platform::NewNullAudioContext());
  SpeechAssembly assembly(std::move(in));  // no account service: the lease client is missing
  auto active = f.Primary();
  EXPECT_FALSE(SpeakWithAuthorityLeaseFallback(*f.Host(), assembly, active, "hi", "ombrel-iris"));
  EXPECT_EQ(f.Engines(), (Names{"sapi"})) << "the lease engine failed; the running one is unused";
  EXPECT_NE(f.logLines.back().find("authority lease gateway not initialized"), std::string::npos);
  f.said.clear();
  EXPECT_FALSE(SpeakWithAuthorityLeaseFallback(*f.Host(), assembly, active, "hi", "sapi-default"));
  EXPECT_EQ(f.Engines(), (Names{"primary"}));
}

TEST(FallbackSpeechTest, VoiceIDResolution) {
  Fixture f;
  auto host = f.Host();
  EXPECT_EQ(resolvePlaybackVoiceID(*host, "  kokoro-af-heart "), "kokoro-af-heart");
  EXPECT_EQ(resolvePlaybackVoiceID(*host, " "), "piper-amy-medium");
  f.activeVoice = " ombrel-iris ";
  EXPECT_EQ(resolvePlaybackVoiceID(*host, ""), "ombrel-iris");
}

TEST(FallbackSpeechTest, StopPrefersTheStopError) {
  Fixture f;
  auto primary = f.Primary();
  primary->cancelErr = base::Error::New("cancel failed");
  serviceFallbackTTSEngine wrapper(f.Host(), primary);
  EXPECT_EQ(wrapper.Stop().Message(), "cancel failed");
  primary->stopErr = base::Error::New("stop failed");
  EXPECT_EQ(wrapper.Stop().Message(), "stop failed");
  EXPECT_FALSE(serviceFallbackTTSEngine(f.Host(), nullptr).Stop());
}

// Synthesises with or without locale, recording which operation ran.
class Synth final : public QuietEngine, public engine::ContextTTSSynthesizer {
 public:
  std::vector<std::string> calls;
  base::Result<engine::SynthesizedAudio> SynthesizeContext(const base::Context&,
                                                           const std::string& text,
                                                           const std::string& voice) override {
    calls.push_back(text + "/" + voice);
    return engine::SynthesizedAudio{{1, 2}, 16000};
  }
};

TEST(FallbackSpeechTest, SynthesisUsesThePrimaryWithoutFallback) {
  Fixture f;
  auto synth = std::make_shared<Synth>();
  serviceFallbackTTSEngine wrapper(f.Host(), synth);
  auto out = wrapper.SynthesizeContextForLocale(base::Context::Background(), "hi", "", "fr-FR");
  ASSERT_TRUE(out);
  EXPECT_EQ(synth->calls, (Names{"hi/piper-amy-medium"})) << "the locale is dropped";
  base::CancelableContext ctx = base::WithCancel(base::Context::Background());
  ctx.cancel();
  EXPECT_TRUE(base::Is(wrapper.SynthesizeContext(ctx.ctx, "x", "").error(), base::ContextCanceled()));
  serviceFallbackTTSEngine speakOnly(f.Host(), f.Primary());
  EXPECT_EQ(speakOnly.Synthesize("x", "").error().Message(),
            "primary TTS engine does not support synthesis");
  EXPECT_TRUE(f.fallbacks.empty());
}

// The completion callback may be replaced on one task while another speaks: each utterance
// still reports its end exactly once, through a whole callback (the sanitiser build checks the
// guard).
TEST(FallbackSpeechTest, TheCompletionCallbackIsReplacedWhileSpeaking) {
  Fixture f;
  auto primary = f.Primary(base::Error::New("piper crashed"));
  serviceFallbackTTSEngine wrapper(f.Host(), primary);
  std::atomic<int> completions{0};
  wrapper.SetOnComplete([&] { ++completions; });
  constexpr int kUtterances = 200;
  std::thread setter([&] {
    for (int i = 0; i < kUtterances; ++i) wrapper.SetOnComplete([&completions] { ++completions; });
  });
  for (int i = 0; i < kUtterances; ++i) EXPECT_FALSE(wrapper.SpeakContext(base::Context::Background(), "a", ""));
  setter.join();
  EXPECT_EQ(completions.load(), kUtterances);
}

}  // namespace
}  // namespace ombrel::app
