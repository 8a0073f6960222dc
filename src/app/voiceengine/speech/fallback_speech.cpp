#include "app/voiceengine/speech/fallback_speech.h"

#include <atomic>

#include "app/voiceengine/speech/speech_assembly.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "engine/interfaces/tts_dispatch.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

bool isCancellation(const base::Error& err) { return base::Is(err, base::ContextCanceled()); }

bool refusesFallback(engine::TTSEngine* engine) {
  auto* e = dynamic_cast<engine::FallbackRefusingTTSEngine*>(engine);
  return e && e->DisableFallbackTTS();
}

// Runs the callback at most once, whichever engine starts playback.
std::function<void()> once(std::function<void()> cb) {
  if (!cb) return nullptr;
  auto fired = std::make_shared<std::atomic<bool>>(false);
  return [cb = std::move(cb), fired] {
    if (!fired->exchange(true)) cb();
  };
}

const std::string kServiceMissing = "voice engine service not configured";

// The fallback voice speaking once: built, started, used and stopped within the call.
// speak makes the started engine say the text; done tells whether the caller's context ended.
base::Error speakFallbackEngine(const FallbackSpeechHost& host, std::function<void()> on_complete,
                                const std::function<base::Error(engine::TTSEngine&)>& speak,
                                const std::function<base::Error()>& done) {
  std::shared_ptr<engine::TTSEngine> fallback =
      host.createFallbackTTSEngine ? host.createFallbackTTSEngine() : nullptr;
  if (!fallback) return base::Error::New("fallback TTS engine unavailable");
  if (on_complete) fallback->SetOnComplete(std::move(on_complete));
  if (base::Error err = fallback->Start()) {
    if (base::Error d = done()) return d;
    return base::Wrap(std::move(err), "start fallback TTS engine");
  }
  base::Error result = speak(*fallback);
  if (result) {
    if (base::Error d = done()) {
      result = d;
    } else {
      result = base::Wrap(std::move(result), "fallback TTS speak failed");
    }
  }
  if (base::Error err = fallback->Stop()) {
    base::Logf("[VoiceEngine] fallback TTS stop failed: {}", err.Message());
  }
  return result;
}

}  // namespace

std::string resolvePlaybackVoiceID(const FallbackSpeechHost& host, const std::string& voice_id) {
  if (std::string id = std::string(base::TrimUnicodeSpace(voice_id)); !id.empty()) return id;
  if (std::string id =
          std::string(base::TrimUnicodeSpace(host.activeVoiceID ? host.activeVoiceID() : ""));
      !id.empty()) {
    return id;
  }
  return std::string(
      base::TrimUnicodeSpace(host.profileVoiceID ? host.profileVoiceID() : tts::kDefaultVoiceID));
}

base::Error speakTTSEngineContext(const base::Context& ctx, engine::TTSEngine& engine,
                                  const std::string& text, const std::string& voice_id) {
  TRY(ctx.Err());
  if (auto* c = dynamic_cast<engine::ContextTTSEngine*>(&engine)) {
    return c->SpeakContext(ctx, text, voice_id);
  }
  TRY(ctx.Err());
  return engine.Speak(text, voice_id);
}

base::Error speakTTSEngineContextWithPlaybackStarted(const base::Context& ctx,
                                                     engine::TTSEngine& engine,
                                                     const std::string& text,
                                                     const std::string& voice_id,
                                                     std::function<void()> playback_started,
                                                     const std::string& locale) {
  if (auto* p = dynamic_cast<engine::PlaybackStartingTTSEngine*>(&engine)) {
    return p->SpeakContextForLocaleWithPlaybackStarted(ctx, text, voice_id, locale,
                                                       std::move(playback_started));
  }
  return speakTTSEngineContext(ctx, engine, text, voice_id);
}

base::Error speakWithFallback(const FallbackSpeechHost& host,
                              const std::shared_ptr<engine::TTSEngine>& engine,
                              const std::string& text, const std::string& voice_id,
                              std::function<void()> on_complete) {
  const std::string voice = resolvePlaybackVoiceID(host, voice_id);
  if (engine) {
    base::Error err = engine->Speak(text, voice);
    if (!err) return {};
    if (isCancellation(err) || refusesFallback(engine.get())) return err;
    base::Logf("[VoiceEngine] primary TTS failed, falling back to SAPI: {}", err.Message());
  }
  return speakFallbackEngine(
      host, std::move(on_complete),
      [&](engine::TTSEngine& fallback) { return fallback.Speak(text, voice); },
      [] { return base::Error(); });
}

base::Error speakWithFallbackContextAndPlaybackStarted(
    const FallbackSpeechHost& host, const base::Context& ctx,
    const std::shared_ptr<engine::TTSEngine>& engine, const std::string& text,
    const std::string& voice_id, const std::string& locale, std::function<void()> on_complete,
    std::function<void()> playback_started) {
  TRY(ctx.Err());
  const std::string voice = resolvePlaybackVoiceID(host, voice_id);
  if (engine) {
    base::Error err = speakTTSEngineContextWithPlaybackStarted(ctx, *engine, text, voice,
                                                               playback_started, locale);
    if (!err) return {};
    TRY(ctx.Err());
    if (isCancellation(err) || refusesFallback(engine.get())) return err;
    base::Logf("[VoiceEngine] primary TTS failed, falling back to SAPI: {}", err.Message());
  }
  TRY(ctx.Err());
  return speakFallbackEngine(
      host, std::move(on_complete),
      [&](engine::TTSEngine& fallback) {
        return speakTTSEngineContextWithPlaybackStarted(ctx, fallback, text, voice,
                                                        playback_started, locale);
      },
      [&] { return ctx.Err(); });
}

serviceFallbackTTSEngine::serviceFallbackTTSEngine(std::shared_ptr<const FallbackSpeechHost> service,
                                                   std::shared_ptr<engine::TTSEngine> primary)
    : service_(std::move(service)), primary_(std::move(primary)) {}

base::Error serviceFallbackTTSEngine::Start() { return primary_ ? primary_->Start() : base::Error(); }

base::Error serviceFallbackTTSEngine::Stop() {
  if (!primary_) return {};
  base::Error cancel = primary_->Cancel();
  base::Error stop = primary_->Stop();
  return stop ? stop : cancel;
}

base::Error serviceFallbackTTSEngine::Cancel() {
  return primary_ ? primary_->Cancel() : base::Error();
}

void serviceFallbackTTSEngine::SetOnComplete(std::function<void()> cb) {
  {
    std::lock_guard lk(onCompleteMu_);
    onComplete_ = cb;
  }
  if (primary_) primary_->SetOnComplete(std::move(cb));
}

std::function<void()> serviceFallbackTTSEngine::onComplete() const {
  std::lock_guard lk(onCompleteMu_);
  return onComplete_;
}

void serviceFallbackTTSEngine::SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue> q) {
  if (primary_) primary_->SetCaptureChannel(std::move(q));
}
void serviceFallbackTTSEngine::SetSpeed(double speed) {
  if (primary_) primary_->SetSpeed(speed);
}
void serviceFallbackTTSEngine::SetVolume(int64_t volume) {
  if (primary_) primary_->SetVolume(volume);
}

bool serviceFallbackTTSEngine::SkipFillerTTS() {
  auto* e = dynamic_cast<engine::FillerSkippingTTSEngine*>(primary_.get());
  return e && e->SkipFillerTTS();
}

bool serviceFallbackTTSEngine::DisableFallbackTTS() { return refusesFallback(primary_.get()); }

std::string serviceFallbackTTSEngine::SpokenBy() const { return engine::SpokenBy(primary_.get()); }

base::Error serviceFallbackTTSEngine::Speak(const std::string& text, const std::string& voice_id) {
  return SpeakContext(base::Context::Background(), text, voice_id);
}

base::Error serviceFallbackTTSEngine::SpeakContext(const base::Context& ctx,
                                                   const std::string& text,
                                                   const std::string& voice_id) {
  if (!service_) return base::Error::New(kServiceMissing);
  base::Error err = speakWithFallbackContextAndPlaybackStarted(*service_, ctx, primary_, text,
                                                               voice_id, "", onComplete(), nullptr);
  if (base::Error done = ctx.Err()) return done;
  return err;
}

base::Error serviceFallbackTTSEngine::SpeakForLocale(const std::string& text,
                                                     const std::string& voice_id,
                                                     const std::string& locale) {
  return SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(), text, voice_id,
                                                  locale, nullptr);
}

base::Error serviceFallbackTTSEngine::SpeakContextForLocale(const base::Context& ctx,
                                                            const std::string& text,
                                                            const std::string& voice_id,
                                                            const std::string& locale) {
  return SpeakContextForLocaleWithPlaybackStarted(ctx, text, voice_id, locale, nullptr);
}

base::Error serviceFallbackTTSEngine::fallbackAfterFailure(const base::Context& ctx,
                                                           const std::string& text,
                                                           const std::string& voice_id,
                                                           const std::string& locale,
                                                           std::function<void()> started) {
  return speakWithFallbackContextAndPlaybackStarted(*service_, ctx, nullptr, text, voice_id,
                                                    locale, onComplete(), std::move(started));
}

base::Error serviceFallbackTTSEngine::SpeakContextForLocaleWithPlaybackStarted(
    const base::Context& ctx, const std::string& text, const std::string& voice_id,
    const std::string& locale, std::function<void()> started) {
  if (!service_) return base::Error::New(kServiceMissing);
  started = once(std::move(started));
  const std::string voice = resolvePlaybackVoiceID(*service_, voice_id);
  // The outcome of the primary's try: done (its result stands) or a logged failure.
  auto settle = [&](base::Error err, bool askRefusal, std::string_view what,
                    base::Error& out) -> bool {
    if (base::Error done = ctx.Err()) {
      out = done;
      return true;
    }
    if (!err || isCancellation(err) || (askRefusal && refusesFallback(primary_.get()))) {
      out = err;
      return true;
    }
    base::Logf("[VoiceEngine] {} primary TTS failed, falling back to SAPI: {}", what,
               err.Message());
    return false;
  };
  base::Error out;
  if (auto* p = dynamic_cast<engine::PlaybackStartingTTSEngine*>(primary_.get())) {
    if (settle(p->SpeakContextForLocaleWithPlaybackStarted(ctx, text, voice, locale, started),
               true, "playback-aware", out)) {
      return out;
    }
  } else if (auto* c = dynamic_cast<engine::ContextLocalizedTTSEngine*>(primary_.get())) {
    if (settle(c->SpeakContextForLocale(ctx, text, voice, locale), false, "localized", out)) {
      return out;
    }
  } else if (auto* l = dynamic_cast<engine::LocalizedTTSEngine*>(primary_.get())) {
    TRY(ctx.Err());
    if (settle(l->SpeakForLocale(text, voice, locale), false, "localized", out)) return out;
  } else {
    return speakWithFallbackContextAndPlaybackStarted(*service_, ctx, primary_, text, voice,
                                                      locale, onComplete(), started);
  }
  return fallbackAfterFailure(ctx, text, voice, locale, started);
}

base::Result<engine::SynthesizedAudio> serviceFallbackTTSEngine::Synthesize(
    const std::string& text, const std::string& voice_id) {
  return SynthesizeContext(base::Context::Background(), text, voice_id);
}

base::Result<engine::SynthesizedAudio> serviceFallbackTTSEngine::SynthesizeContext(
    const base::Context& ctx, const std::string& text, const std::string& voice_id) {
  if (!service_) return base::Fail(base::Error::New(kServiceMissing));
  if (!primary_) return base::Failf("primary TTS engine not configured");
  if (base::Error done = ctx.Err()) return base::Fail(done);
  const std::string voice = resolvePlaybackVoiceID(*service_, voice_id);
  base::Result<engine::SynthesizedAudio> out;
  if (auto* c = dynamic_cast<engine::ContextTTSSynthesizer*>(primary_.get())) {
    out = c->SynthesizeContext(ctx, text, voice);
  } else if (auto* s = dynamic_cast<engine::TTSSynthesizer*>(primary_.get())) {
    out = s->Synthesize(text, voice);
  } else {
    return base::Failf("primary TTS engine does not support synthesis");
  }
  if (base::Error done = ctx.Err()) return base::Fail(done);
  return out;
}

base::Result<engine::SynthesizedAudio> serviceFallbackTTSEngine::SynthesizeForLocale(
    const std::string& text, const std::string& voice_id, const std::string& locale) {
  return SynthesizeContextForLocale(base::Context::Background(), text, voice_id, locale);
}

base::Result<engine::SynthesizedAudio> serviceFallbackTTSEngine::SynthesizeContextForLocale(
    const base::Context& ctx, const std::string& text, const std::string& voice_id,
    const std::string& locale) {
  if (!service_) return base::Fail(base::Error::New(kServiceMissing));
  if (!primary_) return base::Failf("primary TTS engine not configured");
  if (base::Error done = ctx.Err()) return base::Fail(done);
  const std::string voice = resolvePlaybackVoiceID(*service_, voice_id);
  base::Result<engine::SynthesizedAudio> out;
  if (auto* c = dynamic_cast<engine::ContextLocalizedTTSSynthesizer*>(primary_.get())) {
    out = c->SynthesizeContextForLocale(ctx, text, voice, locale);
  } else if (auto* l = dynamic_cast<engine::LocalizedTTSSynthesizer*>(primary_.get())) {
    out = l->SynthesizeForLocale(text, voice, locale);
  } else {
    return SynthesizeContext(ctx, text, voice);
  }
  if (base::Error done = ctx.Err()) return base::Fail(done);
  return out;
}

base::Error SpeakWithFallback(const FallbackSpeechHost& host,
                              const std::shared_ptr<engine::TTSEngine>& active,
                              const std::string& text, const std::string& voice_id) {
  return speakWithFallback(host, active, text, voice_id, nullptr);
}

base::Error SpeakWithAuthorityLeaseFallback(const FallbackSpeechHost& host,
                                            const SpeechAssembly& assembly,
                                            const std::shared_ptr<engine::TTSEngine>& active,
                                            const std::string& text, const std::string& voice_id) {
  const std::string voice = resolvePlaybackVoiceID(host, voice_id);
  std::optional<tts::Voice> found = tts::GetVoice(voice);
  if (found && found->Engine == "openrouter") {
    std::shared_ptr<engine::TTSEngine> lease =
        assembly.buildTTSEngineWithOptions(*found, {.authorityLease = true});
    return speakWithFallback(host, lease, text, voice, nullptr);
  }
  return speakWithFallback(host, active, text, voice, nullptr);
}

}  // namespace ombrel::app
