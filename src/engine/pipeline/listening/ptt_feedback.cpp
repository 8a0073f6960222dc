// The "no_sound" input warning and the press telemetry of push-to-talk.
#include <mutex>
#include <shared_mutex>

#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/listening/ptt_debug.h"

namespace ombrel::engine {

void ListeningStage::beginPTTInputFeedback(const std::string& source, base::MonoTime pressedAt) {
  bool cleared;
  {
    std::unique_lock lk(locks_.mu);
    cleared = !run_.inputWarning.empty();
    run_.inputWarning.clear();
    profilePTTInput = {};
    if (source == kKeywordProfile && profilePTTEnabled && !testModeActive &&
        !onboardingCapture && !systemChatCapture) {
      profilePTTInput = pttInputAttempt{pressedAt, profile_.profileGeneration, true, false};
    }
  }
  if (cleared) core_.emitEngineState();
}

void ListeningStage::completeProfilePTTInput(base::MonoTime releasedAt) {
  bool raised = false;
  {
    std::unique_lock lk(locks_.mu);
    pttInputAttempt& a = profilePTTInput;
    if (!a.active || releasedAt == base::MonoTime{} || releasedAt < a.startedAt ||
        a.profileGeneration != profile_.profileGeneration) {
      return;
    }
    a.active = false;
    if (!a.hasSignal && !testModeActive && !onboardingCapture && !systemChatCapture) {
      raised = true;
      run_.inputWarning = "no_sound";
    }
  }
  if (raised) core_.emitEngineState();
}

void ListeningStage::clearInputWarning() {
  bool cleared;
  {
    std::unique_lock lk(locks_.mu);
    cleared = !run_.inputWarning.empty();
    run_.inputWarning.clear();
  }
  if (cleared) core_.emitEngineState();
}

void ListeningStage::emitPTTPressedTelemetry(const std::string& source) {
  if (!core_.currentTelemetry()) return;
  std::shared_ptr<PTTProvider> provider;
  {
    std::shared_lock lk(locks_.mu);
    provider = source == kKeywordSystem ? speechInput_.systemPtt : speechInput_.ptt;
  }
  TelemetryMetadata meta{{"source", source}};
  if (auto info = PTTDebugInfoOf(provider)) meta = addPTTDebugMetadata(std::move(meta), *info);
  core_.telemetryEmit("PTT Pressed", meta);
}

}  // namespace ombrel::engine
