// Settings that a running engine takes without a restart, and the wake-word rule: which system
// and profile wake words the keyword spotter listens for, and which push-to-talk modes replace
// them.
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/start/runtime_features.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/gateway/http_client.h"
#include "engine/tts/engines/piper_engine.h"

namespace ombrel::app {
namespace {

constexpr char kDefaultSystemWakeWord[] = "Ombrel System";
constexpr std::chrono::milliseconds kDefaultPTTReleaseDelay{200};

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

}  // namespace

base::Error missingPTTBinding(const std::optional<Profile>& profile) {
  if (!profile || !profile->PttEnabled || !blank(profile->PttBinding)) return {};
  return base::Error::Format("profile {} has push-to-talk enabled but no push-to-talk binding", base::Quote(profile->ID));
}

std::pair<std::string, std::string> EngineStart::resolvedWakeWordsForSettings(const std::optional<Profile>& profile,
                                                                              const Settings& settings) {
  std::string system;
  if (blank(settings.Input.PTTKey)) {
    system = std::string(base::TrimUnicodeSpace(settings.Voice.SystemWakeWord));
    if (system.empty()) system = kDefaultSystemWakeWord;
  }
  std::string own;
  if (profile && !profile->PttEnabled) own = std::string(base::TrimUnicodeSpace(profile->WakeWord));
  return {system, own};
}

std::pair<std::string, std::string> EngineStart::resolvedWakeWordsLocked(const std::optional<Profile>& profile) {
  return resolvedWakeWordsForSettings(profile, currentSettings());
}

base::Error EngineStart::applyWakeWordsLocked(const std::optional<Profile>& profile) {
  return applyWakeWordsForSettingsLocked(profile, currentSettings());
}

base::Error EngineStart::applyWakeWordsForSettingsLocked(const std::optional<Profile>& profile,
                                                         const Settings& settings) {
  if (!shared_.pipeline) return {};
  const auto [system, own] = resolvedWakeWordsForSettings(profile, settings);
  const bool profilePTT = profile && profile->PttEnabled && !blank(profile->PttBinding);
  const bool systemPTT = !blank(settings.Input.PTTKey);
  const std::chrono::nanoseconds profileDelay =
      profile ? std::chrono::milliseconds(std::max<int64_t>(profile->PttReleaseDelay, 0)) : kDefaultPTTReleaseDelay;
  // A spotter that refuses the words keeps the previous ones; the modes still apply.
  if (base::Error err = shared_.pipeline->SetWakeWords(system, own))
    base::Outf("Failed to apply wake words: {}\n", err.Message());
  shared_.pipeline->SetPTTModes(profilePTT, systemPTT);
  shared_.pipeline->SetPTTReleaseDelays(profileDelay, kDefaultPTTReleaseDelay);
  // Applied all the same, so no word of the previous profile stays in force; the caller learns
  // that this profile now listens through neither its wake word nor a key.
  return missingPTTBinding(profile);
}

void EngineStart::applyRuntimeFeatureSettingsLocked(const std::optional<Profile>& profile, const Settings& settings) {
  if (!shared_.pipeline) return;
  if (auto http = std::dynamic_pointer_cast<gateway::HTTPClient>(gateway_->currentGatewayClient())) {
    http->SetStreamingPreference(shared_.settingsService
                                     ? shared_.settingsService->GetSettings().Engine.StreamingResponses
                                     : settings.Engine.StreamingResponses);
    shared_.pipeline->SetStreamingResponsesEnabled(http->StreamingStatus().Enabled);
  }
  applyPipelineSpeechLocalesLocked(settings);
  shared_.pipeline->SetTTSVolume(settings.Audio.OutputVolume);
  if (std::shared_ptr<engine::TTSEngine> speaker = shared_.activeTTS(); speaker && !shared_.activeVoiceID.empty()) {
    SpeechAssembly& assembly = startSpeechAssembly();
    const tts::PiperSynthesisOptions options = assembly.currentPiperSynthesisOptions(shared_.activeVoiceID);
    shared_.pipeline->ApplyVoiceSettingsSignature(assembly.voiceSettingsSignature(shared_.activeVoiceID),
                                                  [speaker, options] {
                                                    if (auto* piper = dynamic_cast<tts::PiperCLI*>(speaker.get()))
                                                      piper->SetSynthesisOptions(options);
                                                  });
  }
  shared_.pipeline->SetThinkingFillerDelay(std::chrono::milliseconds(settings.Engine.WaitTimeMs));
  if (profile) shared_.pipeline->SetQuickReactConfig(settings.Engine.QuickReact && profile->QuickReactEnabled);
}

void VoiceEngineService::ApplyRuntimeFeatureSettings(const Settings& settings,
                                                     uint64_t generation) {
  std::lock_guard lk(mu);
  if (generation != 0) {
    if (generation < appliedSettingsGeneration_) {
      base::Outf("Settings change {} arrived after change {}: dropped\n", generation, appliedSettingsGeneration_);
      return;
    }
    appliedSettingsGeneration_ = generation;
  }
  if (!pipeline) return;
  const std::optional<Profile> profile = findProfileWithoutCommandsByIDOrActive("");
  engineStart_.applyRuntimeFeatureSettingsLocked(profile, settings);
  if (systemPttManager) {
    if (base::Error err = systemPttManager->SetBinding(settings.Input.PTTKey)) {
      base::Outf("Failed to set system PTT binding: {}\n", err.Message());
    }
  }
  if (base::Error err = engineStart_.applyWakeWordsForSettingsLocked(profile, settings)) {
    base::Outf("Failed to apply wake words: {}\n", err.Message());
  }
}

}  // namespace ombrel::app
