// The state records of the machine's audio devices and of the tests that listen beside the
// running engine: the microphone, recognition and wake-word tests, device listing and the
// virtual audio input.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/pipeline/pipeline.h"
#include "platform/audio/audio_context.h"

namespace ombrel::app {

// Device tests: their parts (unset: the engine's own components), the microphone test under
// micTestMu, and the wake-word test under kwsTestMu (a leaf).
struct DeviceTestState {
  std::function<base::Result<std::shared_ptr<engine::AudioCapture>>()> newTestCapture;
  std::function<base::Result<std::shared_ptr<engine::VADEngine>>(const std::filesystem::path&)> newTestVAD;
  std::function<base::Result<std::shared_ptr<engine::STTEngine>>(
      const std::string& modelDir, const std::string& language, bool useGPU)>
      newTestSTT;
  std::mutex micTestMu;
  std::shared_ptr<engine::AudioCapture> micTestCapture;
  std::shared_ptr<engine::VADEngine> micTestVAD;
  std::shared_ptr<base::Channel<bool>> micTestStop;  // closed when the test stops
  std::chrono::nanoseconds micTestDuration{std::chrono::seconds(30)};
  // Wake-word test, under kwsTestMu (a leaf): the running test's capture and its stop.
  std::chrono::nanoseconds wakeWordTestTimeout = std::chrono::seconds(15);
  std::mutex kwsTestMu;
  std::shared_ptr<engine::AudioCapture> kwsTestCapture;
  base::CancelFunc kwsTestStop;
  bool kwsTestStarting = false;
};

struct AudioDeviceState {
  // Device listing: its own lock, so it never waits for a start.
  std::mutex audioDeviceMu;
  std::function<base::Result<std::vector<engine::AudioDevice>>(platform::AudioContext* audio, int kind)>
      audioDeviceEnumerator;
  // Non-empty while a virtual audio source feeds the engine; mu before virtualAudioMu.
  std::mutex virtualAudioMu;
  std::string virtualAudioPath;
  // The per-user runtime folder the uploads go below; unset: platform::PrivateRuntimeDir.
  std::function<base::Result<std::filesystem::path>()> runtimeDir;
};

}  // namespace ombrel::app
