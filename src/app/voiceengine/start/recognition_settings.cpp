// Recognition and language settings: a change is saved, then made effective in the running
// engine (the recogniser swapped in place, the new language active only once the replacement
// runs) or by starting the engine (not while muted: Unmute starts it with the saved settings);
// when that fails the saved settings are put back, so the file never claims a configuration the
// engine failed to run.
#include "app/voiceengine/start/recognition_settings.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/settings/normalize.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"
#include "engine/stt/processor_catalogue.h"

namespace ombrel::app {
namespace {

std::string languageName(const std::string& code) {
  speechlang::Lookup l = speechlang::Get(code);
  return l.ok ? l.language.Name : "English";
}

base::Error unsupportedLanguage(const std::string& processor, const std::string& code) {
  return base::Error::Format("{} does not support {} speech recognition", processor, languageName(code));
}

// The replacement recogniser of a swap: the new processor and language become the engine's
// active ones exactly when it has started.
class speechLanguageActivatingSTT final : public engine::STTEngine, public engine::sttDiagnosticsProvider {
 public:
  speechLanguageActivatingSTT(std::shared_ptr<engine::STTEngine> inner, std::function<void()> activate)
      : inner_(std::move(inner)), activate_(std::move(activate)) {}

  base::Error Close() override { return inner_->Close(); }
  void FeedSamples(engine::SampleSpan samples) override { inner_->FeedSamples(samples); }
  engine::STTResult GetFinalResult() override { return inner_->GetFinalResult(); }
  std::string GetPartialResult() override { return inner_->GetPartialResult(); }
  void Reset() override { inner_->Reset(); }
  base::Error Stop() override { return inner_->Stop(); }
  base::Error Start() override {
    TRY(inner_->Start());
    publishActivation();
    return {};
  }
  std::map<std::string, std::string> Diagnostics() override {
    auto* d = dynamic_cast<engine::sttDiagnosticsProvider*>(inner_.get());
    return d ? d->Diagnostics() : std::map<std::string, std::string>{};
  }
  void publishActivation() {
    std::call_once(activateOnce_, [this] {
      if (activate_) activate_();
    });
  }

 private:
  std::shared_ptr<engine::STTEngine> inner_;
  std::once_flag activateOnce_;
  std::function<void()> activate_;
};

}  // namespace

nlohmann::json STTProcessorStatusJson(const STTProcessorStatus& s) {
  return nlohmann::json{{"id", s.ID},           {"languages", s.Languages}, {"modelDir", s.ModelDir},
                        {"source", s.Source},   {"installed", s.Installed}, {"assetState", s.AssetState},
                        {"missing", s.Missing}};
}

std::string assetStateForInstalled(bool installed, const std::string& source) {
  return installed && !base::TrimUnicodeSpace(source).empty() ? "downloaded" : "missing";
}

std::string effectiveSTTModel(const Settings& s) {
  return stt::EffectiveProcessorID(s.Engine.STTModel, s.Engine.PerformanceMode);
}

std::string speechLanguageCode(const Settings& s) { return speechlang::NormalizeOrDefault(s.Engine.Language); }

Settings EngineStart::currentSettings() {
  return shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
}

base::Result<std::vector<STTProcessorStatus>> VoiceEngineService::ListSTTProcessors() {
  std::lock_guard lk(mu);
  if (!modelManager) return base::Failf("model manager not initialized");
  std::vector<STTProcessorStatus> out;
  for (const models::STTProcessorStatus& s :
       modelManager->ListSTTProcessorsWithValidator(engineStart_.modelFileValidator())) {
    out.push_back(STTProcessorStatus{s.ID, stt::mustProcessorConfig(s.ID).Languages, s.ModelDir, s.Source, s.Installed,
                                     assetStateForInstalled(s.Installed, s.Source), s.Missing});
  }
  return out;
}

base::Error VoiceEngineService::SetVADSensitivity(int64_t value) {
  std::lock_guard lk(mu);
  if (!pipeline) return base::Error::New("pipeline not running");
  pipeline->SetVADSensitivity(value);
  return {};
}

std::pair<Settings, base::Error> VoiceEngineService::SetSTTModel(const std::string& processorID) {
  sttSettingsOutcome out;
  {
    std::lock_guard lk(mu);
    if (!settingsService) return {Settings{}, base::Error::New("settings service not initialized")};
    std::lock_guard update(settingsService->analyticsMutex());
    const Settings previous = settingsService->GetSettings();
    const std::string processor = stt::ResolveProcessorID(processorID);
    const std::string code = speechLanguageCode(previous);
    if (!stt::SupportsLanguage(processor, code)) return {previous, unsupportedLanguage(processor, code)};
    Settings next = previous;
    next.Engine.STTModel = processor;
    next.Engine.PerformanceMode = processor == stt::kProcessorA;
    out = engineStart_.applySettingsWithSTTRestartLocked(true, previous, next);
  }
  out.notification.notify();
  return {out.settings, out.err};
}

std::pair<Settings, base::Error> VoiceEngineService::SetSpeechLanguage(const std::string& language) {
  sttSettingsOutcome out;
  {
    std::lock_guard lk(mu);
    if (!settingsService) return {Settings{}, base::Error::New("settings service not initialized")};
    const speechlang::Normalized n = speechlang::Normalize(language);
    if (!n.ok) {
      return {settingsService->GetSettings(), base::Error::Format("unsupported speech language {}", base::Quote(language))};
    }
    std::lock_guard update(settingsService->analyticsMutex());
    const Settings previous = settingsService->GetSettings();
    Settings next = previous;
    next.Engine.Language = n.code;
    if (n.code != "en") next.Engine.PerformanceMode = false;
    if (!stt::SupportsLanguage(next.Engine.STTModel, n.code)) {
      next.Engine.STTModel = stt::DefaultProcessorForLanguage(n.code);
      next.Engine.PerformanceMode = false;
    }
    out = engineStart_.applySettingsWithSTTRestartLocked(true, previous, next);
  }
  // No voice preview plays in this build, so none is stopped for a new language.
  out.notification.notify();
  return {out.settings, out.err};
}

std::pair<Settings, base::Error> VoiceEngineService::SetPerformanceMode(bool enabled) {
  sttSettingsOutcome out;
  {
    std::lock_guard lk(mu);
    if (!settingsService) return {Settings{}, base::Error::New("settings service not initialized")};
    std::lock_guard update(settingsService->analyticsMutex());
    const Settings previous = settingsService->GetSettings();
    if (enabled && speechLanguageCode(previous) != "en") {
      return {previous, base::Error::New("performance mode only supports English speech recognition")};
    }
    Settings next = previous;
    next.Engine.PerformanceMode = enabled;
    out = engineStart_.applySettingsWithSTTRestartLocked(false, previous, next);
  }
  out.notification.notify();
  if (!out.err && shell.Attached()) events_.emitToUI("ombrel:performance-mode", nlohmann::json{{"enabled", enabled}});
  return {out.settings, out.err};
}

std::pair<Settings, base::Error> VoiceEngineService::SetResponseLanguage(const std::string& language) {
  const auto [normalized, known] = normalizeOptionalResponseLanguage(language);
  if (!known)
    return {engineStart_.currentSettings(),
            base::Error::Format("unsupported response language {}", base::Quote(language))};
  settingsChangeNotification note;
  Settings next;
  {
    std::lock_guard lk(mu);
    if (!settingsService) return {Settings{}, base::Error::New("settings service not initialized")};
    const Settings previous = settingsService->GetSettings();
    next = previous;
    next.Voice.ResponseLanguage = normalized;
    normalizeSettings(&next, CatalogueVoiceLookup());
    auto saved = settingsService->updateSettingsDeferred(next);
    if (!saved) return {previous, saved.error()};
    note = *saved;
    engineStart_.applyPipelineSpeechLocalesLocked(next);
  }
  note.notify();
  return {next, {}};
}

sttSettingsOutcome EngineStart::applySettingsWithSTTRestartLocked(bool requireModelManager, Settings previous,
                                                                  Settings next) {
  const models::VoiceLookup voices = CatalogueVoiceLookup();
  normalizeSettings(&previous, voices);
  normalizeSettings(&next, voices);
  if (base::Error err = validateSettingsSTTModelLocked(requireModelManager, next)) return {previous, {}, err};
  if (base::Error err = releaseSelfStoppedPipelineLocked()) return {previous, {}, err};
  const std::string currentProcessor =
      shared_.activeSTTModel.empty() ? effectiveSTTModel(previous) : shared_.activeSTTModel;
  const std::string currentLanguage =
      shared_.activeSTTLanguage.empty() ? speechLanguageCode(previous) : shared_.activeSTTLanguage;
  const std::string targetProcessor = effectiveSTTModel(next);
  const std::string targetLanguage = speechLanguageCode(next);
  const bool swap = shared_.pipeline && (targetProcessor != currentProcessor || targetLanguage != currentLanguage);
  auto saved = shared_.settingsService->updateSettingsDeferredLocked(next);
  if (!saved) return {previous, {}, saved.error()};

  // Makes the target the engine's configuration; runs once the recogniser for it runs.
  auto activate = [this, next, targetProcessor, targetLanguage] {
    if (shared_.pipeline) shared_.pipeline->SetPerformanceMode(next.Engine.PerformanceMode);
    shared_.activeSTTModel = targetProcessor;
    shared_.activeSTTLanguage = targetLanguage;
    applyPipelineSpeechLocalesLocked(next);
    publishSpeechLanguageActivationLocked(targetLanguage);
  };
  if (shared_.pipeline && !swap) {
    activate();
    return {next, *saved, {}};
  }
  if (shared_.pipeline) {
    auto dir = ensureSTTModelsReadyForProcessor(targetProcessor);
    if (!dir) return rollbackSettingsAfterRuntimeFailureLocked(dir.error(), previous);
    auto made = startProtectedValue<std::shared_ptr<engine::STTEngine>>("voice-engine/swap-stt", [&] {
      return startComponentFactories().newStartSTT(dir->string(), targetLanguage, false);
    });
    if (!made) return rollbackSettingsAfterRuntimeFailureLocked(base::Wrap(made.error(), "create replacement STT"), previous);
    auto replacement = std::make_shared<speechLanguageActivatingSTT>(*made, activate);
    // A failed swap has closed the replacement already.
    if (base::Error err = shared_.pipeline->SwapSTT(replacement)) {
      return rollbackSettingsAfterRuntimeFailureLocked(base::Wrap(err, "swap STT processor"), previous);
    }
    replacement->publishActivation();
    return {next, *saved, {}};
  }
  // Muted, the engine stays off: Unmute starts it with what was saved here.
  if (shared_.muted) return {next, *saved, {}};
  if (base::Error err = startLockedWithOptions(false, "")) return rollbackSettingsAfterRuntimeFailureLocked(err, previous);
  return {next, *saved, {}};
}

sttSettingsOutcome EngineStart::rollbackSettingsAfterRuntimeFailureLocked(base::Error cause, const Settings& previous) {
  auto saved = shared_.settingsService->updateSettingsDeferredLocked(previous);
  if (saved) return {previous, {}, cause};
  settingsChangeNotification restored = shared_.settingsService->setAuthoritativeRuntimeSettingsDeferred(previous);
  return {previous, restored, base::Join(cause, base::Wrap(saved.error(), "persist settings rollback"))};
}

base::Error EngineStart::validateSettingsSTTModelLocked(bool requireModelManager, const Settings& settings) {
  const std::string code = speechLanguageCode(settings);
  const std::string effective = effectiveSTTModel(settings);
  if (!stt::SupportsLanguage(effective, code)) return unsupportedLanguage(effective, code);
  if (settings.Engine.PerformanceMode && code != "en") {
    return base::Error::New("performance mode only supports English speech recognition");
  }
  if (!shared_.modelManager) {
    if (!requireModelManager) return {};
    return base::Error::New("model manager not initialized");
  }
  TRY(ensureSTTModelsReadyForProcessor(stt::ResolveProcessorID(settings.Engine.STTModel)));
  if (settings.Engine.PerformanceMode) TRY(ensureSTTModelsReadyForProcessor(stt::kProcessorA));
  return {};
}

void EngineStart::applyPipelineSpeechLocalesLocked(const Settings& settings) {
  if (!shared_.pipeline) return;
  const std::string code = shared_.activeSTTLanguage.empty() ? speechLanguageCode(settings) : shared_.activeSTTLanguage;
  const std::optional<Profile> profile = shared_.findProfileWithoutCommandsByIDOrActive("");
  std::optional<std::string_view> profileLanguage;
  if (profile) profileLanguage = profile->ResponseLanguage;
  shared_.pipeline->SetSpeechLocales(speechlang::Locale(code), effectiveResponseLocale(profileLanguage, settings));
  shared_.pipeline->SetSystemResponseLocale(globalResponseLocale(settings));
}

void EngineStart::publishSpeechLanguageActivationLocked(const std::string& language) {
  shared_.activeSTTLanguage = speechlang::NormalizeOrDefault(language);
  if (shared_.productAnalytics) shared_.productAnalytics->setSelectedSpeechLocale(shared_.activeSTTLanguage);
}

std::string EngineStart::selectedGlobalResponseLocale() {
  return shared_.settingsService ? globalResponseLocale(shared_.settingsService->GetSettings()) : "en-US";
}

std::string EngineStart::selectedResponseLocale(const std::optional<Profile>& profile) {
  if (!shared_.settingsService) return "en-US";
  std::optional<std::string_view> profileLanguage;
  if (profile) profileLanguage = profile->ResponseLanguage;
  return effectiveResponseLocale(profileLanguage, shared_.settingsService->GetSettings());
}

}  // namespace ombrel::app
