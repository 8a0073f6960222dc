// The machine's microphones and speakers, and moving the running listener to another
// microphone: in place while the engine listens, or by starting the engine on that device. The
// choice is kept in the service whatever happens (a start that cannot run yet, models missing,
// uses it later); the saved microphone setting is never written here.
#include "app/voiceengine/devices/service_devices.h"
#include "app/voiceengine/events/service_events.h"
#include "app/voiceengine/start/engine_start.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "engine/audio/device_capture.h"

namespace ombrel::app {
namespace {

constexpr int kPlaybackDevices = 1;
constexpr int kCaptureDevices = 2;

bool listeningOn(engine::Pipeline& p, const std::string& deviceID) {
  return p.GetState().State == engine::EngineState::kListening && p.CaptureDeviceID() == deviceID;
}

}  // namespace

void ServiceDevices::emitEvent(const std::string& name, const nlohmann::json& payload) {
  events_.emitEvent(name, payload);
}

base::Result<std::vector<engine::AudioDevice>> ServiceDevices::listAudioDevices(int kind) {
  std::lock_guard lk(audioDeviceMu);
  if (!shared_.malgoCtx) return base::Failf("audio context is unavailable");
  if (audioDeviceEnumerator) return audioDeviceEnumerator(shared_.malgoCtx.get(), kind);
  // Only lists: nothing is opened, and the shared context stays the service's.
  audio::DeviceCapture lister(shared_.malgoCtx);
  return kind == kPlaybackDevices ? lister.ListOutputDevices() : lister.ListInputDevices();
}

base::Result<std::vector<engine::AudioDevice>> ServiceDevices::ListInputDevices() {
  return listAudioDevices(kCaptureDevices);
}

base::Result<std::vector<engine::AudioDevice>> ServiceDevices::ListOutputDevices() {
  return listAudioDevices(kPlaybackDevices);
}

base::Error ServiceDevices::SetCaptureDevice(const std::string& deviceID) {
  const std::string id(base::TrimUnicodeSpace(deviceID));
  if (id.empty()) return base::Error::New("microphone device is required");
  std::lock_guard lk(shared_.mu);
  shared_.chosenCaptureDevice = id;
  if (!shared_.pipeline) {
    if (base::Error err = engineStart_.startLockedWithOptions(true, id)) {
      // Not the choice's fault: the engine cannot start yet (models missing, muted...). The
      // readiness report says why; the next start listens on this microphone.
      base::Logf("[VoiceEngine] microphone kept for the next start device={} error={}", base::Quote(id),
                 base::Quote(base::Wrap(err, "recover voice listener with selected microphone").Message()));
      return {};
    }
    if (shared_.pipeline && listeningOn(*shared_.pipeline, id)) return {};
    return base::Join(base::Error::New("microphone recovery did not leave the listener ready"),
                      engineStart_.stopLocked());
  }
  const engine::EngineState state = shared_.pipeline->GetState().State;
  if (state != engine::EngineState::kListening) {
    return base::Error::Format("cannot change microphone while listener is {}", engine::EngineStateName(state));
  }
  {
    std::lock_guard va(virtualAudioMu);
    if (!virtualAudioPath.empty()) return base::Error::New("cannot change microphone while virtual audio is active");
  }
  auto capture = engineStart_.startComponentFactories().newStartCapture(shared_.malgoCtx);
  if (!capture) return base::Wrap(capture.error(), "create microphone capture");
  if (!*capture) return base::Error::New("create microphone capture returned nil");
  if (shared_.settingsService) {
    if (auto* gain = dynamic_cast<audio::DeviceCapture*>(capture->get())) {
      gain->SetGain(shared_.settingsService->GetSettings().Audio.InputGain);
    }
  }
  TRY(shared_.pipeline->SetCaptureProviderForDevice(*capture, id));
  if (!listeningOn(*shared_.pipeline, id))
    return base::Error::New("microphone switch did not leave the listener ready");
  return {};
}

std::string ServiceDevices::CaptureDeviceID() {
  std::lock_guard lk(shared_.mu);
  return shared_.pipeline ? shared_.pipeline->CaptureDeviceID() : shared_.chosenCaptureDevice;
}

std::string ServiceDevices::liveCaptureDeviceID() {
  std::lock_guard lk(shared_.mu);
  return shared_.pipeline ? shared_.pipeline->CaptureDeviceID() : std::string();
}

void ServiceDevices::SetVisualizerActive(bool active) {
  std::lock_guard lk(shared_.mu);
  if (shared_.pipeline) shared_.pipeline->SetVisualizerActive(active);
}

}  // namespace ombrel::app
