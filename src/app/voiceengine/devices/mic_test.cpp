// The microphone test: a capture and a voice-activity detector of its own on the chosen device,
// beside the running engine, streaming the input level and the detector's speaking edges to the
// UI for at most micTestDuration (30 s).
#include <nlohmann/json.hpp>

#include "app/voiceengine/devices/device_tests.h"
#include "app/voiceengine/devices/service_devices.h"
#include "app/voiceengine/events/service_events.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/start/engine_start.h"
#include "engine/audio/device_capture.h"

namespace ombrel::app {
namespace {

void applyInputGain(engine::AudioCapture& capture, int64_t percent) {
  if (auto* device = dynamic_cast<audio::DeviceCapture*>(&capture)) device->SetGain(percent);
}

}  // namespace

base::Result<std::shared_ptr<engine::AudioCapture>> ServiceDevices::makeTestCapture() {
  if (newTestCapture) return newTestCapture();
  return DefaultComponentFactories(engineStart_.modelFileChecks()).newStartCapture(shared_.malgoCtx);
}

base::Result<std::shared_ptr<engine::VADEngine>> ServiceDevices::makeTestVAD(const std::filesystem::path& model) {
  if (newTestVAD) return newTestVAD(model);
  return DefaultComponentFactories(engineStart_.modelFileChecks()).newStartVAD(model);
}

base::Result<std::shared_ptr<engine::STTEngine>> ServiceDevices::makeTestSTT(const std::string& dir,
                                                                             const std::string& language) {
  // The test always runs on the processor.
  if (newTestSTT) return newTestSTT(dir, language, false);
  return DefaultComponentFactories(engineStart_.modelFileChecks()).newStartSTT(dir, language, false);
}

void ServiceDevices::prepareTestCapture(engine::AudioCapture& capture, const Settings& settings) {
  applyInputGain(capture, settings.Audio.InputGain);
}

base::Error ServiceDevices::StartMicTest(const std::string& deviceID, int64_t sensitivity) {
  std::lock_guard lk(micTestMu);
  if (micTestCapture) return base::Error::New("mic test already running");
  const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
  base::Result<std::filesystem::path> model = engineStart_.ensureVADModelReady();
  if (!model) return base::Wrap(model.error(), "mic test unavailable");
  std::shared_ptr<engine::AudioCapture> capture = TRY_WRAP(makeTestCapture(), "create test capture");
  prepareTestCapture(*capture, settings);
  std::shared_ptr<engine::VADEngine> vad = TRY_WRAP(makeTestVAD(*model), "create test VAD");
  vad->SetSensitivity(deviceTestVADSensitivity(sensitivity, settings.Engine.PerformanceMode));
  vad->SetOnSpeechStart([this] { emitEvent("ombrel:mic-test-vad", {{"speaking", true}}); });
  vad->SetOnSpeechEnd([this] { emitEvent("ombrel:mic-test-vad", {{"speaking", false}}); });
  if (base::Error err = vad->Start()) return base::Wrap(err, "start test VAD");
  capture->SetOnSamples([this, detector = vad](engine::SampleSpan samples, double level) {
    emitEvent("ombrel:mic-test-level", {{"level", level}, {"done", false}});
    processVADInFrames(*detector, samples, kTestVADFrame);
  });
  if (base::Error err = capture->Start(deviceID)) {
    static_cast<void>(vad->Stop());
    return base::Wrap(err, "start capture");
  }
  micTestCapture = capture;
  micTestVAD = vad;
  auto stop = std::make_shared<base::Channel<bool>>(1);
  micTestStop = stop;
  micTestTimers_.Go([this, stop, limit = micTestDuration] {
    base::Result<bool> woke = stop->ReceiveFor(limit);
    if (woke || base::Is(woke.error(), base::ChannelClosed())) return;  // stopped before its time
    std::lock_guard timerLock(micTestMu);
    // A test stopped meanwhile, or replaced by a newer one, is left alone.
    if (micTestStop == stop && !stop->Closed()) stopMicTestLocked();
  });
  return {};
}

void ServiceDevices::stopMicTestLocked() {
  if (!micTestCapture) return;
  if (micTestStop) micTestStop->Close();
  static_cast<void>(micTestCapture->Stop());
  if (micTestVAD) static_cast<void>(micTestVAD->Stop());
  micTestCapture.reset();
  micTestVAD.reset();
  micTestStop.reset();
  emitEvent("ombrel:mic-test-level", {{"level", 0}, {"done", true}});
}

base::Error ServiceDevices::StopMicTest() {
  std::lock_guard lk(micTestMu);
  stopMicTestLocked();
  return {};
}

base::Error ServiceDevices::SetMicTestVADSensitivity(int64_t sensitivity) {
  std::lock_guard lk(micTestMu);
  if (!micTestCapture || !micTestVAD) return base::Error::New("mic test not running");
  const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
  micTestVAD->SetSensitivity(deviceTestVADSensitivity(sensitivity, settings.Engine.PerformanceMode));
  return {};
}

}  // namespace ombrel::app
