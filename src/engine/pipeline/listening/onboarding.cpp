#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"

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

base::Error ListeningStage::PrepareOnboardingCapture() {
  if (!idleOrListening(currentPipelineState())) return captureInProgress();
  {
    std::unique_lock lk(locks_.mu);
    if (onboardingCapture) {
      if (onboardingCapturePrepared) return {};  // preparing twice is fine
      return onboardingAlreadyActive();
    }
    onboardingCapture = true;
    onboardingCapturePrepared = true;
    onboardingCapturePressed = false;
    onboardingCaptureDiscard = false;
  }
  ctx_.compositeCancellationGeneration.fetch_add(1);
  resolution_->cancelPendingGatewayResolveWork();
  speech_->CancelSpeech();
  return {};
}

base::Error ListeningStage::BeginOnboardingCapture() {
  if (!idleOrListening(currentPipelineState())) return captureInProgress();
  {
    std::unique_lock lk(locks_.mu);
    if (onboardingCapture) {
      if (!onboardingCapturePrepared) return onboardingAlreadyActive();
      onboardingCapturePrepared = false;
    } else {
      onboardingCapture = true;
    }
    onboardingCapturePressed = true;
    onboardingCaptureDiscard = false;
  }
  ctx_.compositeCancellationGeneration.fetch_add(1);
  resolution_->cancelPendingGatewayResolveWork();
  speech_->CancelSpeech();
  onPTTPress("system");
  return {};
}

void ListeningStage::StopOnboardingCapture() {
  {
    std::unique_lock lk(locks_.mu);
    if (!onboardingCapture || !onboardingCapturePressed) return;
    onboardingCapturePressed = false;
  }
  onPTTRelease("system");
}

void ListeningStage::CancelOnboardingCapture() {
  bool pressed, busy;
  {
    std::unique_lock lk(locks_.mu);
    if (!onboardingCapture) return;
    onboardingCaptureDiscard = true;
    onboardingCapturePrepared = false;
    pressed = onboardingCapturePressed;
    onboardingCapturePressed = false;
    busy = run_.state == EngineState::kRecording || run_.state == EngineState::kProcessing;
  }
  if (pressed) onPTTRelease("system");
  ctx_.compositeCancellationGeneration.fetch_add(1);
  resolution_->cancelPendingGatewayResolveWork();
  if (!busy) {
    std::unique_lock lk(locks_.mu);
    onboardingCapture = false;
    onboardingCapturePrepared = false;
    onboardingCaptureDiscard = false;
  }
  // When busy the capture stays marked, so the utterance being recorded is swallowed.
  core_.setState(EngineState::kListening);
}

bool ListeningStage::onboardingCaptureActive() {
  std::shared_lock lk(locks_.mu);
  return onboardingCapture;
}

bool ListeningStage::routeOnboardingCapture(const std::string& text, float confidence) {
  bool discarded;
  {
    std::unique_lock lk(locks_.mu);
    if (!onboardingCapture) return false;
    discarded = onboardingCaptureDiscard;
    onboardingCapture = false;
    onboardingCapturePrepared = false;
    onboardingCapturePressed = false;
    onboardingCaptureDiscard = false;
  }
  if (!discarded) {
    core_.emit("ombrel:onboarding-transcript",
                  nlohmann::json{{"transcript", text}, {"confidence", confidence}});
  }
  core_.telemetryEndCycle();
  core_.setState(EngineState::kListening);
  return true;
}

}  // namespace ombrel::engine
