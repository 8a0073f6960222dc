// The machine's microphones and speakers, and choosing the microphone: the running listener moves
// to it in place; a stopped engine is not started for it, and its next start listens on it. The
// choice, a device there is or the system's default, is saved in the settings.
#include "app/voiceengine/devices/service_devices.h"

#include <algorithm>

#include "app/settings/settings_service.h"
#include "app/voiceengine/events/service_events.h"
#include "app/voiceengine/start/engine_start.h"
#include "base/errors/error_reason.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/audio/device_capture.h"

namespace ombrel::app {
namespace {

constexpr int kPlaybackDevices = 1;
constexpr int kCaptureDevices = 2;
constexpr char kDefaultCaptureDevice[] = "default";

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
  // Only a device there is (or the system's default): a made-up or damaged ID would be kept
  // for the next start and fail it. Listing takes its own lock, not the service's.
  if (id != kDefaultCaptureDevice) {
    auto devices = ListInputDevices();
    if (!devices) return base::Wrap(devices.error(), "list microphones");
    if (std::none_of(devices->begin(), devices->end(), [&](const engine::AudioDevice& d) { return d.ID == id; })) {
      return base::WithReason(base::Error::Format("microphone not found: {}", base::Quote(id)), "microphone-missing");
    }
  }
  {
    std::lock_guard lk(shared_.mu);
    if (shared_.pipeline) TRY(switchRunningCaptureLocked(id));
    // Not running (models missing, stopped, muted): the engine is not started for a choice of
    // microphone; its next start listens on it.
    shared_.chosenCaptureDevice = id;
  }
  // Saved, so the choice outlasts a restart. After the service's lock: the settings' change
  // handlers call into this service.
  // Only this member, over the record as stored: another program's changes to the rest stay.
  if (shared_.settingsService && shared_.settingsService->GetSettings().Audio.MicDeviceID != id) {
    base::Error err = shared_.settingsService->EditSettings([&](Settings& next) {
      next.Audio.MicDeviceID = id;
      return base::Error();
    });
    if (err) return base::Wrap(err, "save microphone setting");
  }
  return {};
}

base::Error ServiceDevices::switchRunningCaptureLocked(const std::string& id) {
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

std::string ServiceDevices::missingCaptureDevice() {
  std::string id = CaptureDeviceID();
  if (base::TrimUnicodeSpace(id).empty() && shared_.settingsService) {
    id = shared_.settingsService->GetSettings().Audio.MicDeviceID;
  }
  id = std::string(base::TrimUnicodeSpace(id));
  if (engine::IsDefaultAudioDeviceID(id)) return {};
  auto devices = ListInputDevices();
  if (!devices) return {};
  // The capture opens a device by its ID or its name.
  const bool there = std::any_of(devices->begin(), devices->end(),
                                 [&](const engine::AudioDevice& d) { return d.ID == id || d.Name == id; });
  return there ? std::string() : id;
}

void ServiceDevices::SetVisualizerActive(bool active) {
  std::lock_guard lk(shared_.mu);
  if (shared_.pipeline) shared_.pipeline->SetVisualizerActive(active);
}

}  // namespace ombrel::app
