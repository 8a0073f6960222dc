// The "no_sound" input warning and the press telemetry of push-to-talk.
#include <mutex>
#include <shared_mutex>

#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/listening/ptt_debug.h"

namespace ombrel::engine {

void ListeningStage::beginPTTInputFeedback(const std::string& source, base::MonoTime pressedAt) {
  bool cleared;
  {
    std::unique_lock lk(p_.mu);
    cleared = !p_.inputWarning.empty();
    p_.inputWarning.clear();
    profilePTTInput = {};
    if (source == kKeywordProfile && profilePTTEnabled && !testModeActive &&
        !onboardingCapture && !systemChatCapture) {
      profilePTTInput = pttInputAttempt{pressedAt, p_.profileGeneration, true, false};
    }
  }
  if (cleared) p_.emitEngineState();
}

void ListeningStage::completeProfilePTTInput(base::MonoTime releasedAt) {
  bool raised = false;
  {
    std::unique_lock lk(p_.mu);
    pttInputAttempt& a = profilePTTInput;
    if (!a.active || releasedAt == base::MonoTime{} || releasedAt < a.startedAt ||
        a.profileGeneration != p_.profileGeneration) {
      return;
    }
    a.active = false;
    if (!a.hasSignal && !testModeActive && !onboardingCapture && !systemChatCapture) {
      raised = true;
      p_.inputWarning = "no_sound";
    }
  }
  if (raised) p_.emitEngineState();
}

void ListeningStage::clearInputWarning() {
  bool cleared;
  {
    std::unique_lock lk(p_.mu);
    cleared = !p_.inputWarning.empty();
    p_.inputWarning.clear();
  }
  if (cleared) p_.emitEngineState();
}

void ListeningStage::emitPTTPressedTelemetry(const std::string& source) {
  if (!p_.currentTelemetry()) return;
  std::shared_ptr<PTTProvider> provider;
  {
    std::shared_lock lk(p_.mu);
    provider = source == kKeywordSystem ? p_.systemPtt : p_.ptt;
  }
  TelemetryMetadata meta{{"source", source}};
  if (auto info = PTTDebugInfoOf(provider)) meta = addPTTDebugMetadata(std::move(meta), *info);
  p_.telemetryEmit("PTT Pressed", meta);
}

}  // namespace ombrel::engine
