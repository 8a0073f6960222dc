// The active profile's keys: the profile and system push-to-talk keys, focus capture (its
// modes, handler settings and key) and the sequence runner with the profile's key lists.
#include "app/voiceengine/speech/fallback_speech.h"
#include "app/voiceengine/profile/profile_sequences.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/log.h"
#include "base/unicode.h"
#include "bindings/binding_service.h"
#include "engine/sequence/executor.h"

namespace ombrel::app {

void VoiceEngineService::applyPTTProfileLocked(const Profile& profile) {
  if (!pttManager) return;
  if (base::Error err = pttManager->SetBinding(profile.PttEnabled ? profile.PttBinding : std::string())) {
    base::Outf("Failed to set PTT binding: {}\n", err.Message());
  }
}

void VoiceEngineService::clearPTTProfileLocked() {
  if (!pttManager) return;
  if (base::Error err = pttManager->SetBinding("")) base::Outf("Failed to clear PTT binding: {}\n", err.Message());
}

void VoiceEngineService::applySystemPTTSettingsLocked(const Settings& settings) {
  if (!systemPttManager) return;
  if (base::Error err = systemPttManager->SetBinding(std::string(base::TrimUnicodeSpace(settings.Input.PTTKey)))) {
    base::Outf("Failed to set system PTT binding: {}\n", err.Message());
  }
}

void VoiceEngineService::applyFocusCaptureProfileLocked(const std::optional<Profile>& profile) {
  if (!pipeline) return;
  const bool enabled = profile && profile->SniperEnabled;
  const bool doublePress = enabled && profile->SniperBinding == "double-press-ptt";
  const bool dedicatedKey = enabled && !profile->SniperBinding.empty() && !doublePress;
  pipeline->SetSniperModes(enabled, doublePress);

  std::shared_ptr<engine::SniperHandler> handler = pipeline->GetSniperHandler();
  if (auto* configurable = dynamic_cast<engine::SniperConfigurable*>(handler.get())) {
    engine::SniperModeConfig config;
    if (profile) {
      if (profile->SniperCaptureMode == "quick-capture") config.CaptureMode = "quick-capture";
      config.QuickWidth = profile->SniperQuickWidth;
      config.QuickHeight = profile->SniperQuickHeight;
    }
    configurable->SetConfig(config);
    configurable->SetFlashPreview([this](const engine::Rect& r) {
      emitEvent("sniper:flash-preview", {{"x", r.X}, {"y", r.Y}, {"width", r.Width}, {"height", r.Height}});
    });
  }

  if (!sniperPttManager) return;
  if (dedicatedKey) {
    if (base::Error err = sniperPttManager->SetBinding(profile->SniperBinding)) {
      base::Outf("Failed to set sniper binding: {}\n", err.Message());
    }
  } else if (base::Error err = sniperPttManager->SetBinding("")) {
    base::Outf("Failed to clear sniper binding: {}\n", err.Message());
  }
}

std::shared_ptr<engine::SequenceRunner> VoiceEngineService::buildSequenceRunnerLocked(
    const std::optional<engine::BindingDefMap>& bindings) {
  std::shared_ptr<engine::TTSEngine> speech = activeTTS();
  if (!pipeline || !seqCommandExecutor || !speech || !resolver) return nullptr;
  engine::BindingDefMap keys;
  if (bindings) {
    keys = *bindings;
  } else if (bindingSvc) {
    const std::string profileID(base::TrimUnicodeSpace(pipeline->GetState().ActiveProfileID));
    if (!profileID.empty()) {
      if (auto active = bindingSvc->GetActiveBindings(profileID)) keys = *active;
    }
  }
  auto progress = [this](const engine::SequenceState& s) {
    emitEvent("ombrel:sequence-state",
              {{"name", s.Name}, {"stepIndex", s.StepIndex}, {"stepCount", s.StepCount}, {"status", s.Status}});
  };
  return sequence::NewExecutor(seqCommandExecutor, newServiceFallbackTTS(std::move(speech)),
                               pipeline->SequenceConfirmCh(), std::move(progress), sequenceBindingMap(keys),
                               bindingDurationMap(keys));
}

void VoiceEngineService::refreshSequenceRunnerLocked() {
  // Installing a runner counts as a configuration change: during a transition it would make
  // the transition's publication stale, and the transition builds its own runner.
  if (!pipeline || pipeline->ProfileConfigurationTransitionActive()) return;
  pipeline->SetSequenceRunner(buildSequenceRunnerLocked(std::nullopt));
}

std::shared_ptr<engine::TTSEngine> VoiceEngineService::newServiceFallbackTTS(
    std::shared_ptr<engine::TTSEngine> primary) {
  return std::make_shared<serviceFallbackTTSEngine>(fallbackSpeechHost(), std::move(primary));
}

}  // namespace ombrel::app
