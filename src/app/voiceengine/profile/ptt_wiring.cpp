// The active profile's keys: the profile and system push-to-talk keys, focus capture (its
// modes, handler settings and key) and the sequence runner with the profile's key lists.
#include "app/voiceengine/speech/fallback_speech.h"

#include <nlohmann/json.hpp>

#include "app/voiceengine/profile/profile_sequences.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "bindings/binding_service.h"
#include "engine/sequence/executor.h"

namespace ombrel::app {

void ServiceProfiles::applyPTTProfileLocked(const Profile& profile) {
  if (!shared_.pttManager) return;
  if (base::Error err = shared_.pttManager->SetBinding(profile.PttEnabled ? profile.PttBinding : std::string())) {
    base::Outf("Failed to set PTT binding: {}\n", err.Message());
  }
}

void ServiceProfiles::clearPTTProfileLocked() {
  if (!shared_.pttManager) return;
  if (base::Error err = shared_.pttManager->SetBinding(""))
    base::Outf("Failed to clear PTT binding: {}\n", err.Message());
}

void ServiceProfiles::applySystemPTTSettingsLocked(const Settings& settings) {
  if (!shared_.systemPttManager) return;
  if (base::Error err =
          shared_.systemPttManager->SetBinding(std::string(base::TrimUnicodeSpace(settings.Input.PTTKey)))) {
    base::Outf("Failed to set system PTT binding: {}\n", err.Message());
  }
}

void ServiceProfiles::applySniperProfileLocked(const std::optional<Profile>& profile) {
  if (applySniperProfileSeam_) {
    applySniperProfileSeam_(profile);
  } else {
    applyFocusCaptureProfileLocked(profile);
  }
}

void ServiceProfiles::applyFocusCaptureProfileLocked(const std::optional<Profile>& profile) {
  if (!shared_.pipeline) return;
  const bool enabled = profile && profile->SniperEnabled;
  const bool doublePress = enabled && profile->SniperBinding == "double-press-ptt";
  const bool dedicatedKey = enabled && !profile->SniperBinding.empty() && !doublePress;
  shared_.pipeline->SetSniperModes(enabled, doublePress);

  std::shared_ptr<engine::SniperHandler> handler = shared_.pipeline->GetSniperHandler();
  if (auto* configurable = dynamic_cast<engine::SniperConfigurable*>(handler.get())) {
    engine::SniperConfig config;
    if (profile) {
      if (profile->SniperCaptureMode == "quick-capture") config.CaptureMode = "quick-capture";
      config.QuickWidth = profile->SniperQuickWidth;
      config.QuickHeight = profile->SniperQuickHeight;
    }
    configurable->SetConfig(config);
    configurable->SetFlashPreview([this](const engine::Rect& r) {
      events_.emitEvent("sniper:flash-preview", {{"x", r.X}, {"y", r.Y}, {"width", r.Width}, {"height", r.Height}});
    });
  }

  if (!shared_.sniperPttManager) return;
  if (dedicatedKey) {
    if (base::Error err = shared_.sniperPttManager->SetBinding(profile->SniperBinding)) {
      base::Outf("Failed to set sniper binding: {}\n", err.Message());
    }
  } else if (base::Error err = shared_.sniperPttManager->SetBinding("")) {
    base::Outf("Failed to clear sniper binding: {}\n", err.Message());
  }
}

std::shared_ptr<engine::SequenceRunner> ServiceProfiles::buildSequenceRunnerLocked(
    const std::optional<engine::BindingDefMap>& bindings) {
  std::shared_ptr<engine::TTSEngine> speech = shared_.activeTTS();
  if (!shared_.pipeline || !shared_.seqCommandExecutor || !speech || !shared_.resolver) return nullptr;
  engine::BindingDefMap keys;
  if (bindings) {
    keys = *bindings;
  } else if (shared_.bindingSvc) {
    const std::string profileID(base::TrimUnicodeSpace(shared_.pipeline->GetState().ActiveProfileID));
    if (!profileID.empty()) {
      if (auto active = shared_.bindingSvc->GetActiveBindings(profileID)) keys = *active;
    }
  }
  auto progress = [this](const engine::SequenceState& s) {
    events_.emitEvent("ombrel:sequence-state",
                      {{"name", s.Name}, {"stepIndex", s.StepIndex}, {"stepCount", s.StepCount}, {"status", s.Status}});
  };
  return sequence::NewExecutor(shared_.seqCommandExecutor, newServiceFallbackTTS(std::move(speech)),
                               shared_.pipeline->SequenceConfirmCh(), std::move(progress), sequenceBindingMap(keys),
                               bindingDurationMap(keys));
}

void ServiceProfiles::refreshSequenceRunnerLocked() {
  // Installing a runner counts as a configuration change: during a transition it would make
  // the transition's publication stale, and the transition builds its own runner.
  if (!shared_.pipeline || shared_.pipeline->ProfileConfigurationTransitionActive()) return;
  shared_.pipeline->SetSequenceRunner(buildSequenceRunnerLocked(std::nullopt));
}

std::shared_ptr<engine::TTSEngine> ServiceProfiles::newServiceFallbackTTS(std::shared_ptr<engine::TTSEngine> primary) {
  return std::make_shared<serviceFallbackTTSEngine>(speech_.fallbackSpeechHost(), std::move(primary));
}

}  // namespace ombrel::app
