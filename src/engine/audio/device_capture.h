// The microphone: one capture device of the platform audio layer, opened as 16 kHz mono
// 16-bit, with the user's input gain applied and each block's level measured before both go
// to the sample callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/speech_input.h"
#include "platform/audio/audio_context.h"

namespace ombrel::audio {

using AudioContextFactory = std::function<base::Result<std::unique_ptr<platform::AudioContext>>()>;

class DeviceCapture final : public engine::AudioCapture {
 public:
  // With a context, the capture uses it and never releases it. Without one, the capture
  // makes its own with `factory` when it first needs one and releases it in Stop.
  explicit DeviceCapture(std::shared_ptr<platform::AudioContext> ctx = nullptr,
                         AudioContextFactory factory = platform::InitAudioContext);
  ~DeviceCapture() override;
  DeviceCapture(const DeviceCapture&) = delete;
  DeviceCapture& operator=(const DeviceCapture&) = delete;

  base::Result<std::vector<engine::AudioDevice>> ListInputDevices() override;
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices() override;
  // Takes effect from the next block.
  void SetOnSamples(engine::SamplesCallback cb) override;
  // "" or "default": the system's default device; otherwise a capture device's ID text or
  // name, the first match in enumeration order.
  base::Error Start(const std::string& device_id) override;
  base::Error Stop() override;

  // Window: 32 ms blocks, idle: 100 ms ones, instead of the device's 10 ms; kept across
  // restarts of the device.
  void SetDelivery(engine::CaptureDelivery delivery) override;

  // percent / 100 becomes the gain factor, unlimited: 0 silences, a negative value inverts.
  void SetGain(int64_t percent);

 private:
  base::Error ensureContextLocked();
  base::Result<std::vector<engine::AudioDevice>> ListLocked(platform::AudioDeviceType type);
  // On the audio thread.
  void onRecv(std::span<const uint8_t> input, uint32_t frame_count);

  std::mutex mu_;  // serialises the control operations; never taken on the audio thread
  std::shared_ptr<platform::AudioContext> ctx_;
  bool owns_ctx_ = false;
  AudioContextFactory factory_;
  std::unique_ptr<platform::AudioStream> device_;
  engine::CaptureDelivery delivery_ = engine::CaptureDelivery::kPrompt;

  // Read by the audio thread while the control side replaces them.
  std::atomic<std::shared_ptr<const engine::SamplesCallback>> on_samples_;
  std::atomic<double> gain_factor_{1.0};
  std::vector<int16_t> block_;  // the audio thread's buffer, reused for every block
};

}  // namespace ombrel::audio
