// The audio devices of the voice engine service, an object of its own: listing the machine's
// microphones and speakers, moving the running listener to another microphone, the tests that
// listen beside the running engine (microphone, recognition, wake word), wake-word compiling
// and the virtual audio input. It owns the device tests' state and ends both tests when it goes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/voiceengine/devices/devices_state.h"
#include "app/voiceengine/service_state.h"
#include "base/errors/scope_exit.h"

namespace ombrel::app {

class EngineStart;
class ServiceEvents;
struct sttTestRun;

class ServiceDevices : private DeviceTestState,   // devices_state.h
                       private AudioDeviceState {  // devices_state.h
 public:
  ServiceDevices(ServiceShared& shared, EngineStart& engineStart, ServiceEvents& events)
      : shared_(shared), engineStart_(engineStart), events_(events) {}
  ServiceDevices(const ServiceDevices&) = delete;
  ServiceDevices& operator=(const ServiceDevices&) = delete;
  // Set at assembly: the device tests listen on this capture instead of a device.
  void useTestCapture(std::function<base::Result<std::shared_ptr<engine::AudioCapture>>()> capture) {
    newTestCapture = std::move(capture);
  }

  // --- Audio devices (audio_devices.cpp; listing under audioDeviceMu only) ---
  base::Result<std::vector<engine::AudioDevice>> ListInputDevices();
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices();
  base::Error SetCaptureDevice(const std::string& deviceID);
  // The live listener's microphone, else the last choice; liveCaptureDeviceID: the live one only.
  std::string CaptureDeviceID();
  std::string liveCaptureDeviceID();
  // The microphone the engine listens on or would start on (the live one, else the last
  // choice, else the saved one) when it is a device the machine no longer has (an unplugged
  // headset); "" when it is there, is the system's default, or the devices cannot be listed.
  std::string missingCaptureDevice();
  void SetVisualizerActive(bool active);

  // --- Microphone and recognition tests (mic_test.cpp, stt_test.cpp) ---
  base::Error StartMicTest(const std::string& deviceID, int64_t sensitivity);
  base::Error StopMicTest();
  base::Error SetMicTestVADSensitivity(int64_t sensitivity);
  // Runs on a task of its own and reports through "ombrel:stt-test"; a second start cancels
  // the first, which ends without a result.
  base::Error StartSTTTest(const std::string& deviceID);
  // Waits until no recognition test runs (tests and tools).
  void waitForSTTTest();

  // --- Wake words (wake_words.cpp) ---
  // {"status": "compiling"|"done", "needed": bool}; a needed compile runs in the background.
  nlohmann::json CheckWakeWordCompilation(const std::string& keyword);
  bool IsWakeWordCompiled(const std::string& keyword);
  // Listens for the keyword beside the engine for at most wakeWordTestTimeout.
  base::Error StartWakeWordTest(const std::string& keyword);
  base::Error StopWakeWordTest();

  // --- Virtual audio input (virtual_audio.cpp) ---
  base::Result<std::string> UploadVirtualAudio(const std::string& content, const std::string& name);
  base::Error StartVirtualAudio(const std::string& path);
  base::Error StopVirtualAudio();
  void SetVirtualAudioPath(const std::string& path);
  std::string GetVirtualAudioPath();

 private:
  // kind: playback 1, capture 2.
  base::Result<std::vector<engine::AudioDevice>> listAudioDevices(int kind);
  // The running listener onto the device, in place; shared_.mu held.
  base::Error switchRunningCaptureLocked(const std::string& id);
  base::Result<std::shared_ptr<engine::AudioCapture>> makeTestCapture();
  base::Result<std::shared_ptr<engine::VADEngine>> makeTestVAD(const std::filesystem::path& model);
  base::Result<std::shared_ptr<engine::STTEngine>> makeTestSTT(const std::string& modelDir,
                                                               const std::string& language);
  void prepareTestCapture(engine::AudioCapture& capture, const Settings& settings);
  void stopMicTestLocked();
  void runSTTTest(sttTestRun& run, const std::string& deviceID);
  // The private folder uploads go to (created 0700, checked).
  base::Result<std::filesystem::path> virtualAudioUploadDir();
  void emitEvent(const std::string& name, const nlohmann::json& payload);

  friend struct VoiceEngineServiceTestPeer;
  ServiceShared& shared_;
  EngineStart& engineStart_;
  ServiceEvents& events_;

  // The recognition test in progress (at most one), under sttTestMu_; sttStartMu_ makes starts
  // one at a time.
  std::mutex sttStartMu_, sttTestMu_;
  std::shared_ptr<sttTestRun> sttTest_;
  std::thread sttTestTask_;
  // The microphone test's timer tasks, joined when the part goes away.
  engine::TaskGroup micTestTimers_;
  // Ends both device tests before the members above and the state records go (declared last,
  // so it runs first).
  void shutdownDeviceTests();
  base::ScopeExit<std::function<void()>> deviceTestsShutdown_{[this] { shutdownDeviceTests(); }};
};

}  // namespace ombrel::app
