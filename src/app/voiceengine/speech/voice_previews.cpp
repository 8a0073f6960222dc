// Voice previews: one cached preview engine apart from the running engine's, a generation
// counter that makes every older request stale, and the UI's session numbers, which only grow,
// so that a late call from an older screen state is ignored. previewMu guards the fields and
// is held across an engine's build and start but never across speech; previewSpeakMu, taken
// first, serialises builds and speech, so a new request or a stop can always cancel a preview
// in progress.

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <typeinfo>

#include "app/settings/normalize.h"
#include "app/voiceengine/speech/fallback_speech.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/demangle.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

constexpr size_t kOnboardingTextLimit = 16384;

std::string providerOf(const std::string& engine) {
  return engine == "sapi" || engine == "piper" || engine == "openrouter" ? engine : std::string();
}

std::string withSignature(std::string key, const std::string& signature) {
  if (!signature.empty()) key += ":" + signature;
  return key;
}

bool cancelled(const base::Error& err) { return base::Is(err, base::ContextCanceled()); }

// Refuses a stale, zero or stopped session; a newer one becomes the current session.
bool admitSession(uint64_t session, uint64_t& current, bool& stopped) {
  if (session == 0 || session < current || (session == current && stopped)) return false;
  if (session > current) {
    current = session;
    stopped = false;
  }
  return true;
}

}  // namespace

std::string ServiceSpeech::currentVoiceSettingsSignature(const std::string& voiceID) {
  return voiceSettingsSignature ? voiceSettingsSignature(voiceID) : std::string();
}

std::shared_ptr<const FallbackSpeechHost> ServiceSpeech::fallbackSpeechHost() {
  auto host = std::make_shared<FallbackSpeechHost>();
  // Under the leaf that guards the active engine, never mu: previews speak while holding
  // previewSpeakMu, and a stop holding mu waits for the variant refresher, which synthesises
  // through the preview engine.
  host->activeVoiceID = [this] {
    std::lock_guard lk(shared_.activeTTSMu);
    return shared_.activeVoiceID;
  };
  host->profileVoiceID = [this] { return profiles_.getProfileVoiceID(""); };
  host->createFallbackTTSEngine = [this]() -> std::shared_ptr<engine::TTSEngine> {
    if (!shared_.factories.createFallbackTTSEngine) return nullptr;
    auto engine = shared_.factories.createFallbackTTSEngine();
    return engine ? *engine : nullptr;
  };
  return host;
}

// ---------------- Requests ----------------

ServiceSpeech::previewRequestTicket ServiceSpeech::beginPreviewRequest() {
  return beginPreviewRequestWithSession(std::nullopt);
}

ServiceSpeech::previewRequestTicket ServiceSpeech::beginPreviewRequestWithSession(std::optional<uint64_t> session) {
  std::lock_guard lk(previewMu);
  if (session && !admitSession(*session, previewSession, previewStopped)) return {};
  if (previewCancel) previewCancel();
  if (previewTTS) static_cast<void>(previewTTS->Cancel());  // interrupted, still cached
  ++previewRequest;
  base::CancelableContext next = base::WithCancel(base::Context::Background());
  previewCancel = next.cancel;
  return {previewRequest, next.ctx, true};
}

bool ServiceSpeech::isCurrentPreviewRequest(uint64_t request) {
  std::lock_guard lk(previewMu);
  return request == previewRequest;
}

// ---------------- The cached engine ----------------

base::Result<std::shared_ptr<engine::TTSEngine>> ServiceSpeech::getPreviewEngineWithBuilderForRequest(
    const base::Context& ctx, uint64_t request, const std::string& voiceID, const std::string& voiceKey,
    const previewEngineBuilder& build) {
  // Asked before the locks: it may run the voice once to see that it speaks.
  const std::string key = voiceSpeechState ? voiceKey + "|speaks:" + voiceSpeechState(voiceID) : voiceKey;
  std::lock_guard speak(previewSpeakMu);
  std::lock_guard lk(previewMu);
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (request != 0 && request != previewRequest) return base::Fail(base::ContextCanceled());
  if (previewTTS && previewVoiceID == key) return previewTTS;
  if (previewTTS) {
    static_cast<void>(previewTTS->Cancel());
    static_cast<void>(previewTTS->Stop());
    previewTTS.reset();
    previewVoiceID.clear();
    previewVoiceOf.clear();
  }
  std::optional<tts::Voice> voice = tts::GetVoice(voiceID);
  if (!voice) return base::Failf("voice not found: {}", voiceID);
  std::shared_ptr<engine::TTSEngine> engine = TRY(build(*voice));
  // A Piper voice whose speaker the engine refused builds nothing.
  if (!engine) return base::Failf("preview engine unavailable for voice {}", voiceID);
  TRY_WRAP(engine->Start(), "start preview engine");
  applyPreviewEngineSettings(*engine);
  if (voice->Engine == "openrouter") {
    engine = std::make_shared<serviceFallbackTTSEngine>(fallbackSpeechHost(), engine);
  }
  previewTTS = engine;
  previewVoiceID = key;
  previewVoiceOf = voiceID;
  return engine;
}

namespace {
using TTSResult = base::Result<std::shared_ptr<engine::TTSEngine>>;
}

base::Result<std::shared_ptr<engine::TTSEngine>> ServiceSpeech::getPreviewEngineForRequest(const base::Context& ctx,
                                                                                           uint64_t request,
                                                                                           const std::string& voiceID) {
  return getPreviewEngineWithBuilderForRequest(ctx, request, voiceID,
                                               withSignature(voiceID, currentVoiceSettingsSignature(voiceID)),
                                               [this](const tts::Voice& v) -> TTSResult {
                                                 if (!shared_.factories.createTTSEngine)
                                                   return base::Fail(factoryUnavailable("TTS engine"));
                                                 return shared_.factories.createTTSEngine(v);
                                               });
}

base::Result<std::shared_ptr<engine::TTSEngine>> ServiceSpeech::getVoicePreviewEngineForRequest(
    const base::Context& ctx, uint64_t request, const std::string& voiceID) {
  return getPreviewEngineWithBuilderForRequest(
      ctx, request, voiceID, withSignature("voice-preview:" + voiceID, currentVoiceSettingsSignature(voiceID)),
      [this](const tts::Voice& v) -> TTSResult {
        if (!shared_.factories.createPreviewTTSEngine) return base::Fail(factoryUnavailable("preview TTS engine"));
        return shared_.factories.createPreviewTTSEngine(v);
      });
}

base::Result<std::shared_ptr<engine::TTSEngine>> ServiceSpeech::getVoicePreviewEngineWithPiperOptionsForRequest(
    const base::Context& ctx, uint64_t request, const std::string& voiceID, const tts::PiperSynthesisOptions& options) {
  return getPreviewEngineWithBuilderForRequest(
      ctx, request, voiceID, "voice-preview-draft:" + voiceID + ":" + piperVoiceSettingsSignature(options),
      [this, options](const tts::Voice& v) -> TTSResult {
        if (!shared_.factories.createDraftPreviewTTSEngine)
          return base::Fail(factoryUnavailable("draft preview TTS engine"));
        return shared_.factories.createDraftPreviewTTSEngine(v, options);
      });
}

base::Result<std::shared_ptr<engine::TTSEngine>> ServiceSpeech::getPersonalityPreviewEngineForRequest(
    const base::Context& ctx, uint64_t request, const std::string& voiceID, const std::string& token) {
  std::string key = "personality-preview:" + voiceID;
  if (auto voice = tts::GetVoice(voiceID); voice && voice->Engine == "openrouter") {
    key += ":" + (token.size() <= 24 ? token : token.substr(token.size() - 24));
  }
  return getPreviewEngineWithBuilderForRequest(
      ctx, request, voiceID, withSignature(key, currentVoiceSettingsSignature(voiceID)),
      [this, token](const tts::Voice& v) -> TTSResult {
        if (!shared_.factories.createPersonalityPreviewTTSEngine) {
          return base::Fail(factoryUnavailable("personality preview TTS engine"));
        }
        return shared_.factories.createPersonalityPreviewTTSEngine(v, token);
      });
}

void ServiceSpeech::applyPreviewEngineSettings(engine::TTSEngine& engine) {
  if (shared_.settingsService) engine.SetVolume(shared_.settingsService->GetSettings().Audio.OutputVolume);
}

// ---------------- Speaking ----------------

base::Error ServiceSpeech::speakPreviewRequest(const base::Context& ctx, uint64_t request,
                                               const std::shared_ptr<engine::TTSEngine>& engine,
                                               const std::string& text, const std::string& voiceID,
                                               const std::string& locale) {
  std::lock_guard speak(previewSpeakMu);
  if (base::Error err = ctx.Err()) return err;
  if (!isCurrentPreviewRequest(request)) return base::ContextCanceled();
  const std::string catalogueLocale = speechlang::Locale(locale);
  if (auto* rich = dynamic_cast<engine::ContextLocalizedTTSEngine*>(engine.get())) {
    return rich->SpeakContextForLocale(ctx, text, voiceID, catalogueLocale);
  }
  if (auto* withCtx = dynamic_cast<engine::ContextTTSEngine*>(engine.get())) {
    return withCtx->SpeakContext(ctx, text, voiceID);
  }
  if (base::Error err = ctx.Err()) return err;
  if (auto* localized = dynamic_cast<engine::LocalizedTTSEngine*>(engine.get())) {
    return localized->SpeakForLocale(text, voiceID, catalogueLocale);
  }
  return engine->Speak(text, voiceID);
}

// ---------------- The UI's operations ----------------

base::Error VoiceEngineService::PreviewVoice(const std::string& voiceID) {
  return speech_.previewVoiceWith(std::nullopt, voiceID, "");
}

base::Error VoiceEngineService::PreviewVoiceSession(uint64_t session, const std::string& voiceID,
                                                    const std::string& responseLanguage) {
  return speech_.previewVoiceWith(session, voiceID, responseLanguage);
}

base::Error ServiceSpeech::previewVoiceWith(std::optional<uint64_t> session, const std::string& voiceID,
                                            const std::string& responseLanguage) {
  std::optional<tts::Voice> voice = tts::GetVoice(voiceID);
  if (!voice) return base::Error::Format("voice not found: {}", voiceID);
  const std::string locale = TRY(responseLocaleForPreview(responseLanguage));
  previewRequestTicket ticket = beginPreviewRequestWithSession(session);
  if (!ticket.allowed) return {};
  shared_.runDetached([this, ticket, voice = *voice, locale] {
    auto fail = [this](const std::string& text) {
      events_.emitEvent("ombrel:error", {{"source", "tts-preview"}, {"message", "Voice preview failed: " + text}});
    };
    try {
      base::Outf("[tts-preview] PreviewVoice invoked: requested={} effective={} engine={} provider={}\n", voice.ID,
                 voice.ID, voice.Engine, providerOf(voice.Engine));
      auto engine = getVoicePreviewEngineForRequest(ticket.ctx, ticket.request, voice.ID);
      if (!engine) {
        if (ticket.ctx.IsDone() || !isCurrentPreviewRequest(ticket.request)) return;
        base::Outf("[tts-preview] getPreviewEngine failed: {}\n", engine.error().Message());
        fail(engine.error().Message());
        return;
      }
      applyPreviewEngineSettings(**engine);
      base::Outf("[tts-preview] calling Speak engineType={} voice={}\n", base::DynamicTypeName(&**engine), voice.ID);
      base::Error err = speakPreviewRequest(ticket.ctx, ticket.request, *engine,
                                            tts::VoicePreviewTextForLanguage(&voice, locale), voice.ID, locale);
      if (err) {
        if (!isCurrentPreviewRequest(ticket.request) || cancelled(err)) return;
        base::Outf("[tts-preview] Speak failed: {}\n", err.Message());
        fail(err.Message());
        return;
      }
      base::Outf("[tts-preview] Speak completed without error\n");
    } catch (const std::exception& e) {
      base::Outf("Preview voice panic: {}\n", e.what());
      fail(e.what());
    } catch (...) {
      base::Outf("Preview voice panic: unknown fault\n");
      fail("unknown fault");
    }
  });
  return {};
}

base::Error VoiceEngineService::PreviewVoiceWithPiperOverrides(const std::string& voiceID,
                                                               const PiperVoiceOverrideSettings& draft) {
  return speech_.previewDraftWith(std::nullopt, voiceID, draft, "");
}

base::Error VoiceEngineService::PreviewVoiceWithPiperOverridesSession(uint64_t session, const std::string& voiceID,
                                                                      const PiperVoiceOverrideSettings& draft,
                                                                      const std::string& responseLanguage) {
  return speech_.previewDraftWith(session, voiceID, draft, responseLanguage);
}

base::Error ServiceSpeech::previewDraftWith(std::optional<uint64_t> session, const std::string& voiceID,
                                            const PiperVoiceOverrideSettings& draft,
                                            const std::string& responseLanguage) {
  std::optional<tts::Voice> voice = tts::GetVoice(voiceID);
  if (!voice) return base::Error::Format("voice not found: {}", voiceID);
  if (voice->Engine != "piper") return base::Error::New("voice settings are only available for Piper voices");
  tts::PiperSynthesisOptions options = normalizePiperVoiceOverride(voiceID, draft);
  if (!options.Enabled) options = {};  // the engine's defaults
  const std::string locale = TRY(responseLocaleForPreview(responseLanguage));
  previewRequestTicket ticket = beginPreviewRequestWithSession(session);
  if (!ticket.allowed) return {};
  auto report = [&](const base::Error& err) {
    if (!isCurrentPreviewRequest(ticket.request) || cancelled(err)) return;
    events_.emitEvent("ombrel:error",
                      {{"source", "tts-preview"}, {"message", "Voice preview failed: " + err.Message()}});
  };
  auto engine = getVoicePreviewEngineWithPiperOptionsForRequest(ticket.ctx, ticket.request, voiceID, options);
  if (!engine) {
    report(engine.error());
    return {};
  }
  if (!isCurrentPreviewRequest(ticket.request)) return {};
  applyPreviewEngineSettings(**engine);
  if (base::Error err = speakPreviewRequest(ticket.ctx, ticket.request, *engine,
                                            tts::VoicePreviewTextForLanguage(&*voice, locale), voiceID, locale)) {
    report(err);
  }
  return {};
}

base::Error VoiceEngineService::SpeakOnboardingDemo(const std::string& text, const std::string& voiceID,
                                                    const std::string& outputDeviceID) {
  return speech_.speakOnboardingDemo(text, voiceID, outputDeviceID);
}

base::Error ServiceSpeech::speakOnboardingDemo(const std::string& text, const std::string& voiceID,
                                               const std::string& outputDeviceID) {
  const std::string id(base::TrimUnicodeSpace(voiceID));
  if (base::TrimUnicodeSpace(text).empty()) return base::Error::New("onboarding speech text is required");
  if (!base::IsValidUtf8(text) || text.size() > kOnboardingTextLimit) {
    return base::Error::New("onboarding speech text is too long or invalid");
  }
  std::optional<tts::Voice> voice = tts::GetVoice(id);
  if (!voice) return base::Error::Format("voice not found: {}", id);
  if (voice->Engine != "piper" && voice->Engine != "kokoro") {
    return base::Error::New("onboarding speech needs an installed on-device voice");
  }
  const std::string locale = engineStart_.selectedGlobalResponseLocale();
  previewRequestTicket ticket = beginPreviewRequest();
  std::shared_ptr<engine::TTSEngine> engine =
      TRY(getVoicePreviewEngineForRequest(ticket.ctx, ticket.request, id));
  auto* routed = dynamic_cast<engine::OutputDeviceTTSEngine*>(engine.get());
  if (!routed) return base::Error::New("selected onboarding voice cannot route audio output");
  routed->SetOutputDeviceID(std::string(base::TrimUnicodeSpace(outputDeviceID)));
  applyPreviewEngineSettings(*engine);
  base::Error err = speakPreviewRequest(ticket.ctx, ticket.request, engine, text, id, locale);
  routed->SetOutputDeviceID("");  // the engine stays cached for other previews
  return err;
}

base::Error VoiceEngineService::PlayTestTTS(const std::string& profileID, const std::string& text) {
  return speech_.playTestTTS(profileID, text);
}

base::Error ServiceSpeech::playTestTTS(const std::string& profileID, const std::string& text) {
  if (base::TrimUnicodeSpace(text).empty()) return base::Error::New("tts text required");
  const std::string voiceID = profiles_.getProfileVoiceID(profileID);
  const std::string locale = profileResponseLocale(profileID);
  previewRequestTicket ticket = beginPreviewRequest();
  shared_.runDetached([this, ticket, voiceID, locale, text] {
    auto fail = [this](const std::string& message) {
      events_.emitEvent("ombrel:error", {{"source", "test-tts"}, {"message", message}});
    };
    try {
      auto engine = getPreviewEngineForRequest(ticket.ctx, ticket.request, voiceID);
      if (!engine) {
        if (ticket.ctx.IsDone() || !isCurrentPreviewRequest(ticket.request)) return;
        fail("TTS engine error: " + engine.error().Message());
        return;
      }
      applyPreviewEngineSettings(**engine);
      base::Error err = speakPreviewRequest(ticket.ctx, ticket.request, *engine, text, voiceID, locale);
      if (err && isCurrentPreviewRequest(ticket.request) && !cancelled(err)) {
        fail("Test TTS playback failed: " + err.Message());
      }
    } catch (const std::exception& e) {
      fail(std::string("Test TTS failed: ") + e.what());
    } catch (...) {
      fail("Test TTS failed: unknown fault");
    }
  });
  return {};
}

std::string ServiceSpeech::profileResponseLocale(const std::string& profileID) {
  if (profileResponseLocaleOf) return profileResponseLocaleOf(profileID);
  return engineStart_.selectedGlobalResponseLocale();
}

// ---------------- Stopping ----------------

void VoiceEngineService::StopPreview() { speech_.stopPreview(std::nullopt); }
void VoiceEngineService::StopPreviewSession(uint64_t session) { speech_.stopPreview(session); }

void ServiceSpeech::stopPreview(std::optional<uint64_t> session) {
  std::shared_ptr<engine::TTSEngine> first;
  uint64_t generation = 0;
  {
    std::lock_guard lk(previewMu);
    if (session) {
      if (*session == 0 || *session < previewSession || (*session == previewSession && previewStopped)) return;
      previewSession = *session;
      previewStopped = true;  // also refuses this session's preview if it comes later
    } else if (previewSession > 0) {
      previewStopped = true;
    }
    generation = ++previewRequest;
    base::CancelFunc cancel = std::exchange(previewCancel, nullptr);
    first = std::exchange(previewTTS, nullptr);
    previewVoiceID.clear();
    previewVoiceOf.clear();
    if (cancel) cancel();
    if (first) static_cast<void>(first->Cancel());
  }
  std::lock_guard speak(previewSpeakMu);  // waits out a build or speech in progress
  std::shared_ptr<engine::TTSEngine> late;
  {
    std::lock_guard lk(previewMu);
    if (previewRequest == generation) {
      late = std::exchange(previewTTS, nullptr);
      previewVoiceID.clear();
      previewVoiceOf.clear();
    }
  }
  if (late && late != first) {
    static_cast<void>(late->Cancel());
    static_cast<void>(late->Stop());
  }
  if (first) static_cast<void>(first->Stop());
}

}  // namespace ombrel::app
