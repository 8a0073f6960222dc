// A scripted audio context for capture tests: it lists the devices a test gives it, records
// what the capture asks of it, and lets the test play the audio thread by pushing bytes
// through the open stream's callback.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/audio_context.h"

namespace ombrel::audio::testing {

struct FakeAudioState {
  std::vector<platform::AudioDeviceInfo> capture_devices;
  std::vector<platform::AudioDeviceInfo> playback_devices;
  int get_devices_calls = 0;
  int close_calls = 0;
  int open_streams = 0;  // streams opened and not yet destroyed
  base::Error get_devices_error;
  base::Error open_error;
  base::Error start_error;
  base::Error close_error;
  // The last stream opened.
  std::optional<platform::AudioDeviceID> opened_device;  // nullopt: the default device
  platform::AudioStreamConfig opened_config;
  bool started = false;
  std::vector<uint32_t> capture_periods;  // every SetCapturePeriod, in order

  // Plays the audio thread: hands bytes to the open stream's callback.
  void Push(std::span<const uint8_t> bytes, uint32_t frames) {
    opened_config.data_callback({}, bytes, frames);
  }
  void PushSamples(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
      bytes.push_back(static_cast<uint8_t>(s));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    Push(bytes, static_cast<uint32_t>(samples.size()));
  }
};

class FakeStream final : public platform::AudioStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeAudioState> s) : s_(std::move(s)) { ++s_->open_streams; }
  ~FakeStream() override {
    --s_->open_streams;
    s_->started = false;
  }
  base::Error Start() override {
    if (s_->start_error) return s_->start_error;
    s_->started = true;
    return {};
  }
  base::Error Stop() override {
    s_->started = false;
    return {};
  }
  base::Error SetCapturePeriod(uint32_t frames) override {
    s_->capture_periods.push_back(frames);
    return {};
  }

 private:
  std::shared_ptr<FakeAudioState> s_;
};

class FakeAudioContext final : public platform::AudioContext {
 public:
  explicit FakeAudioContext(std::shared_ptr<FakeAudioState> s) : s_(std::move(s)) {}
  std::string_view BackendName() const override { return "fake"; }
  base::Result<std::vector<platform::AudioDeviceInfo>> GetDevices(
      platform::AudioDeviceType type) override {
    ++s_->get_devices_calls;
    if (s_->get_devices_error) return base::Fail(s_->get_devices_error);
    return type == platform::AudioDeviceType::kCapture ? s_->capture_devices : s_->playback_devices;
  }
  base::Result<std::unique_ptr<platform::AudioStream>> OpenStream(
      platform::AudioStreamConfig config) override {
    if (s_->open_error) return base::Fail(s_->open_error);
    s_->opened_device.reset();
    if (config.device) s_->opened_device = *config.device;
    config.device = nullptr;  // it points into the caller's frame
    s_->opened_config = std::move(config);
    return std::make_unique<FakeStream>(s_);
  }
  base::Error Close() override {
    ++s_->close_calls;
    return s_->close_error;
  }

 private:
  std::shared_ptr<FakeAudioState> s_;
};

inline platform::AudioDeviceInfo Device(std::string_view id_name, std::string name) {
  return {platform::AudioDeviceIDFromName(id_name), std::move(name)};
}

}  // namespace ombrel::audio::testing
