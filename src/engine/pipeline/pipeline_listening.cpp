// The pipeline's own operations on capture, the wake word, push-to-talk, focus capture and
// onboarding, each handed to the listening stage.
#include "engine/pipeline/pipeline.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/listening/ptt_debug.h"
#include "engine/pipeline/listening/speech_capture.h"
#include "engine/pipeline/listening/transcript_cleanup.h"
#include "engine/pipeline/listening/visualizer.h"

namespace ombrel::engine {

void Pipeline::SetCaptureDeviceID(const std::string& deviceID) {
  listening_.SetCaptureDeviceID(deviceID);
}

std::string Pipeline::CaptureDeviceID() {
  return listening_.CaptureDeviceID();
}

base::Error Pipeline::SetCaptureProvider(std::shared_ptr<AudioCapture> next) {
  return listening_.SetCaptureProvider(std::move(next));
}

base::Error Pipeline::SetCaptureProviderForDevice(std::shared_ptr<AudioCapture> next,
                                                  const std::string& deviceID) {
  return listening_.SetCaptureProviderForDevice(std::move(next), deviceID);
}

base::Error Pipeline::SwapSTT(std::shared_ptr<STTEngine> replacement) {
  return listening_.SwapSTT(std::move(replacement));
}

void Pipeline::SetSpeechRoutingHandoffs(speechRoutingHandoffs handoffs) {
  listening_.SetSpeechRoutingHandoffs(std::move(handoffs));
}

base::Error Pipeline::PrepareOnboardingCapture() {
  return listening_.PrepareOnboardingCapture();
}

base::Error Pipeline::BeginOnboardingCapture() {
  return listening_.BeginOnboardingCapture();
}

void Pipeline::StopOnboardingCapture() {
  listening_.StopOnboardingCapture();
}

void Pipeline::CancelOnboardingCapture() {
  listening_.CancelOnboardingCapture();
}

void Pipeline::SetPTTModes(bool profileEnabled, bool systemEnabled) {
  listening_.SetPTTModes(profileEnabled, systemEnabled);
}

void Pipeline::SetPTTReleaseDelays(std::chrono::nanoseconds profile,
                                   std::chrono::nanoseconds system) {
  listening_.SetPTTReleaseDelays(profile, system);
}

void Pipeline::SetPTTToneConfig(bool enabled, std::function<void()> play) {
  listening_.SetPTTToneConfig(enabled, std::move(play));
}

void Pipeline::SetSpeechHandOffObserver(std::function<void(const speechEvent&)> observer) {
  listening_.SetSpeechHandOffObserver(std::move(observer));
}

void Pipeline::SetVADSensitivity(int64_t sensitivity) { listening_.SetVADSensitivity(sensitivity); }

void Pipeline::SetPerformanceMode(bool on) { listening_.SetPerformanceMode(on); }

void Pipeline::SetSniperHandler(std::shared_ptr<SniperHandler> handler) {
  listening_.SetSniperHandler(std::move(handler));
}

std::shared_ptr<SniperHandler> Pipeline::GetSniperHandler() {
  return listening_.GetSniperHandler();
}

void Pipeline::SetSniperModes(bool enabled, bool useDoublePress) {
  listening_.SetSniperModes(enabled, useDoublePress);
}

void Pipeline::TriggerSniperPress() {
  listening_.TriggerSniperPress();
}

void Pipeline::TriggerSniperRelease() {
  listening_.TriggerSniperRelease();
}

void Pipeline::SetVisualizerActive(bool active) {
  listening_.SetVisualizerActive(active);
}

base::Error Pipeline::SetWakeWords(const std::string& systemWord, const std::string& profileWord) {
  return listening_.SetWakeWords(systemWord, profileWord);
}

void Pipeline::SetKWSActive(bool active) { listening_.SetKWSActive(active); }

}  // namespace ombrel::engine
