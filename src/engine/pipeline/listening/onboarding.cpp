#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {
namespace {

const base::Error& captureInProgress() {
  static const base::Error err = base::Error::New("voice capture in progress, please wait");
  return err;
}

const base::Error& onboardingAlreadyActive() {
  static const base::Error err = base::Error::New("onboarding voice capture is already active");
  return err;
}

bool idleOrListening(EngineState s) {
  return s == EngineState::kIdle || s == EngineState::kListening;
}

}  // namespace

base::Error Pipeline::PrepareOnboardingCapture() {
  if (!idleOrListening(currentPipelineState())) return captureInProgress();
  {
    std::unique_lock lk(mu);
    if (onboardingCapture) {
      if (onboardingCapturePrepared) return {};  // preparing twice is fine
      return onboardingAlreadyActive();
    }
    onboardingCapture = true;
    onboardingCapturePrepared = true;
    onboardingCapturePressed = false;
    onboardingCaptureDiscard = false;
  }
  compositeCancellationGeneration.fetch_add(1);
  cancelPendingGatewayResolveWork();
  speech_.CancelSpeech();
  return {};
}

base::Error Pipeline::BeginOnboardingCapture() {
  if (!idleOrListening(currentPipelineState())) return captureInProgress();
  {
    std::unique_lock lk(mu);
    if (onboardingCapture) {
      if (!onboardingCapturePrepared) return onboardingAlreadyActive();
      onboardingCapturePrepared = false;
    } else {
      onboardingCapture = true;
    }
    onboardingCapturePressed = true;
    onboardingCaptureDiscard = false;
  }
  compositeCancellationGeneration.fetch_add(1);
  cancelPendingGatewayResolveWork();
  speech_.CancelSpeech();
  onPTTPress("system");
  return {};
}

void Pipeline::StopOnboardingCapture() {
  {
    std::unique_lock lk(mu);
    if (!onboardingCapture || !onboardingCapturePressed) return;
    onboardingCapturePressed = false;
  }
  onPTTRelease("system");
}

void Pipeline::CancelOnboardingCapture() {
  bool pressed, busy;
  {
    std::unique_lock lk(mu);
    if (!onboardingCapture) return;
    onboardingCaptureDiscard = true;
    onboardingCapturePrepared = false;
    pressed = onboardingCapturePressed;
    onboardingCapturePressed = false;
    busy = state == EngineState::kRecording || state == EngineState::kProcessing;
  }
  if (pressed) onPTTRelease("system");
  compositeCancellationGeneration.fetch_add(1);
  cancelPendingGatewayResolveWork();
  if (!busy) {
    std::unique_lock lk(mu);
    onboardingCapture = false;
    onboardingCapturePrepared = false;
    onboardingCaptureDiscard = false;
  }
  // When busy the capture stays marked, so the utterance being recorded is swallowed.
  setState(EngineState::kListening);
}

bool Pipeline::onboardingCaptureActive() {
  std::shared_lock lk(mu);
  return onboardingCapture;
}

bool Pipeline::routeOnboardingCapture(const std::string& text, float confidence) {
  bool discarded;
  {
    std::unique_lock lk(mu);
    if (!onboardingCapture) return false;
    discarded = onboardingCaptureDiscard;
    onboardingCapture = false;
    onboardingCapturePrepared = false;
    onboardingCapturePressed = false;
    onboardingCaptureDiscard = false;
  }
  if (!discarded) {
    emit("ombrel:onboarding-transcript",
         nlohmann::json{{"transcript", text}, {"confidence", confidence}});
  }
  telemetryEndCycle();
  setState(EngineState::kListening);
  return true;
}

}  // namespace ombrel::engine
