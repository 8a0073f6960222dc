// What the engine start hands out while it assembles a pipeline: the component factories run
// as named protected operations (a fault inside one is reported under its name by the start's
// crash report), the hooks the pipeline, the vision client and the speech-variant refresher
// call back through, the variant synthesis and the runtime activation, and the speech adapter
// of focus capture. Every hook looks the pipeline up when it runs, so one that outlives its
// pipeline finds none and does nothing.
#include "app/auth/service.h"
#include "app/shell/app.h"
#include "app/voiceengine/speech/fallback_speech.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/start/pipeline_tts_adapter.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/text/unicode.h"
#include "engine/interfaces/tts_dispatch.h"

namespace ombrel::app {
namespace {

template <typename T>
base::Result<T> unavailable(const char* name) {
  return base::Fail(factoryUnavailable(name));
}

}  // namespace

// ---------------- Protected component steps ----------------

base::Result<std::shared_ptr<engine::AudioCapture>> EngineStart::startCreateCapture(const ComponentFactories& f) {
  return startProtectedValue<std::shared_ptr<engine::AudioCapture>>(
      "voice-engine-start/create-capture", [&]() -> base::Result<std::shared_ptr<engine::AudioCapture>> {
        if (!f.newStartCapture) return unavailable<std::shared_ptr<engine::AudioCapture>>("capture");
        return f.newStartCapture(shared_.malgoCtx);
      });
}

base::Result<std::shared_ptr<engine::VADEngine>> EngineStart::startCreateVAD(const ComponentFactories& f,
                                                                             const std::filesystem::path& model) {
  return startProtectedValue<std::shared_ptr<engine::VADEngine>>(
      "voice-engine-start/create-vad", [&]() -> base::Result<std::shared_ptr<engine::VADEngine>> {
        if (!f.newStartVAD) return unavailable<std::shared_ptr<engine::VADEngine>>("VAD");
        return f.newStartVAD(model);
      });
}

base::Result<std::shared_ptr<engine::STTEngine>> EngineStart::startCreateSTT(const ComponentFactories& f,
                                                                             const std::string& modelDir,
                                                                             const std::string& language,
                                                                             std::string_view operation) {
  return startProtectedValue<std::shared_ptr<engine::STTEngine>>(
      operation, [&]() -> base::Result<std::shared_ptr<engine::STTEngine>> {
        if (!f.newStartSTT) return unavailable<std::shared_ptr<engine::STTEngine>>("STT");
        return f.newStartSTT(modelDir, language, false);
      });
}

base::Result<std::shared_ptr<engine::KeywordSpotter>> EngineStart::startCreateKWS(
    const ComponentFactories& f, const std::filesystem::path& modelDir) {
  return startProtectedValue<std::shared_ptr<engine::KeywordSpotter>>(
      "voice-engine-start/create-kws", [&]() -> base::Result<std::shared_ptr<engine::KeywordSpotter>> {
        if (!f.newStartKWS) return unavailable<std::shared_ptr<engine::KeywordSpotter>>("KWS");
        return f.newStartKWS(modelDir);
      });
}

base::Result<std::shared_ptr<engine::TTSEngine>> EngineStart::startCreateTTS(const ComponentFactories& f,
                                                                             const SpeechAssembly* assembly,
                                                                             const tts::Voice* voice) {
  return startProtectedValue<std::shared_ptr<engine::TTSEngine>>(
      "voice-engine-start/create-tts", [&]() -> base::Result<std::shared_ptr<engine::TTSEngine>> {
        if (!f.newStartTTSEngine) return unavailable<std::shared_ptr<engine::TTSEngine>>("TTS");
        return f.newStartTTSEngine(assembly, voice);
      });
}

// ---------------- Hooks ----------------

void EngineStart::focusPressHook() {
  if (auto p = shared_.currentPublishedPipeline()) p->TriggerSniperPress();
}

void EngineStart::focusReleaseHook() {
  if (auto p = shared_.currentPublishedPipeline()) p->TriggerSniperRelease();
}

void EngineStart::showAppHook() {
  if (shared_.app) shared_.app->ShowWindow();
}

void EngineStart::hideAppHook() {
  if (shared_.app) shared_.app->HideWindow();
}

std::string EngineStart::visionProfileIDHook() {
  auto p = shared_.currentPublishedPipeline();
  return p ? p->GetState().ActiveProfileID : std::string();
}

std::string EngineStart::visionGameIDHook() {
  auto p = shared_.currentPublishedPipeline();
  return p ? p->GetGameID() : std::string();
}

bool EngineStart::variantRefresherIdle() {
  auto p = shared_.currentPublishedPipeline();
  return !p || p->GetState().State == engine::EngineState::kIdle;
}

bool EngineStart::variantRefresherOnline() {
  return shared_.authService && !base::TrimUnicodeSpace(shared_.authService->AccessToken()).empty();
}

bool EngineStart::variantRefresherAllowed() {
  if (!shared_.authService) return false;
  const AuthState state = shared_.authService->GetAuthState();
  return state.Status == "authenticated" && !state.UserID.empty() &&
         !base::TrimUnicodeSpace(shared_.authService->AccessToken()).empty();
}

// A cached signature also says which engine spoke (the system voice for a voice that could not
// speak as itself); the voice's settings are its first part.
bool EngineStart::isCurrentVoiceSettingsSignature(const std::string& voiceID, const std::string& signature) {
  return speech_->currentVoiceSettingsSignature(voiceID) == engine::SplitSpokenSignature(signature).first;
}

base::Result<std::vector<uint8_t>> EngineStart::synthesizeVariant(const base::Context& ctx, const std::string& text,
                                                                  const std::string& voiceID,
                                                                  const std::string& signature,
                                                                  const std::string& locale) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (!isCurrentVoiceSettingsSignature(voiceID, signature)) return base::Failf("stale voice settings signature");
  std::shared_ptr<engine::TTSEngine> engine = TRY(speech_->getPreviewEngineForRequest(ctx, 0, voiceID));
  // The settings may have changed while the engine was built.
  if (!isCurrentVoiceSettingsSignature(voiceID, signature)) return base::Failf("stale voice settings signature");
  // A variant is kept beside its primary: only audio of the engine that spoke the primary.
  if (engine::SpokenBy(engine.get()) != engine::SplitSpokenSignature(signature).second) {
    return base::Failf("the voice speaks through another engine now");
  }
  if (auto* rich = dynamic_cast<engine::ContextLocalizedTTSSynthesizer*>(engine.get())) {
    engine::SynthesizedAudio audio = TRY(rich->SynthesizeContextForLocale(ctx, text, voiceID, locale));
    return std::move(audio.WAV);
  }
  if (auto* plain = dynamic_cast<engine::ContextTTSSynthesizer*>(engine.get())) {
    engine::SynthesizedAudio audio = TRY(plain->SynthesizeContext(ctx, text, voiceID));
    return std::move(audio.WAV);
  }
  return base::Failf("engine does not support cancellable synthesis");
}

void EngineStart::runtimeActivationLocked(const std::string& processorID, const std::string& language,
                                          const std::optional<Profile>& profile) {
  shared_.activeSTTModel = processorID;
  publishSpeechLanguageActivationLocked(language);
  if (profile) profiles_->queueResolvePolicyRefreshLocked(profile);
}

// ---------------- The speech adapter of focus capture ----------------

base::Error pipelineTTSAdapter::Speak(const std::string& text) {
  if (!service_) return {};
  std::shared_ptr<engine::Pipeline> running = service_->currentPublishedPipeline();
  if (!running) {
    return speakWithFallback(*service_->speech().fallbackSpeechHost(), service_->activeTTS(), text,
                             service_->profiles().getProfileVoiceID(""), nullptr);
  }
  running->Speak(text);  // every other field empty: the pipeline's defaults apply
  return {};
}

base::Error pipelineTTSAdapter::Cancel() {
  if (!service_) return {};
  if (std::shared_ptr<engine::Pipeline> running = service_->currentPublishedPipeline()) running->CancelSpeech();
  return {};
}

}  // namespace ombrel::app
