// The "no_sound" input warning and the press telemetry of push-to-talk.
#include <mutex>
#include <shared_mutex>

#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/listening/ptt_debug.h"

namespace ombrel::engine {

void Pipeline::beginPTTInputFeedback(const std::string& source, base::MonoTime pressedAt) {
  bool cleared;
  {
    std::unique_lock lk(mu);
    cleared = !inputWarning.empty();
    inputWarning.clear();
    profilePTTInput = {};
    if (source == kKeywordProfile && profilePTTEnabled && !testModeActive &&
        !onboardingCapture && !systemChatCapture) {
      profilePTTInput = pttInputAttempt{pressedAt, profileGeneration, true, false};
    }
  }
  if (cleared) emitEngineState();
}

void Pipeline::completeProfilePTTInput(base::MonoTime releasedAt) {
  bool raised = false;
  {
    std::unique_lock lk(mu);
    pttInputAttempt& a = profilePTTInput;
    if (!a.active || releasedAt == base::MonoTime{} || releasedAt < a.startedAt ||
        a.profileGeneration != profileGeneration) {
      return;
    }
    a.active = false;
    if (!a.hasSignal && !testModeActive && !onboardingCapture && !systemChatCapture) {
      raised = true;
      inputWarning = "no_sound";
    }
  }
  if (raised) emitEngineState();
}

void Pipeline::clearInputWarning() {
  bool cleared;
  {
    std::unique_lock lk(mu);
    cleared = !inputWarning.empty();
    inputWarning.clear();
  }
  if (cleared) emitEngineState();
}

void Pipeline::emitPTTPressedTelemetry(const std::string& source) {
  if (!currentTelemetry()) return;
  std::shared_ptr<PTTProvider> provider;
  {
    std::shared_lock lk(mu);
    provider = source == kKeywordSystem ? systemPtt : ptt;
  }
  TelemetryMetadata meta{{"source", source}};
  if (auto info = PTTDebugInfoOf(provider)) meta = addPTTDebugMetadata(std::move(meta), *info);
  telemetryEmit("PTT Pressed", meta);
}

}  // namespace ombrel::engine
