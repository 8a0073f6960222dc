// An audio context for playback tests: the null back-end (real threads, paced in real time)
// with a record of what was opened and of every buffer the data callbacks filled.
#pragma once

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/audio_context.h"

namespace ombrel::tts::testing {

class RecordingAudioContext final : public platform::AudioContext {
 public:
  RecordingAudioContext() : next_(platform::NewNullAudioContext()) {}

  std::string_view BackendName() const override { return "recording"; }
  base::Result<std::vector<platform::AudioDeviceInfo>> GetDevices(
      platform::AudioDeviceType type) override {
    std::lock_guard lk(mu_);
    ++listings_;
    if (type == platform::AudioDeviceType::kCapture) return next_->GetDevices(type);
    return devices_;
  }
  base::Result<std::unique_ptr<platform::AudioStream>> OpenStream(
      platform::AudioStreamConfig config) override {
    {
      std::lock_guard lk(mu_);
      ++opens_;
      opened_ = config;
      opened_device_ = config.device ? platform::AudioDeviceIDName(*config.device) : "";
      opened_.device = nullptr;
    }
    auto inner = std::move(config.data_callback);
    config.data_callback = [this, inner](std::span<uint8_t> out, std::span<const uint8_t> in,
                                         uint32_t frames) {
      // Held across the callback: the product marks a buffer as handed inside the callback,
      // so a reader woken by that mark waits here until the buffer is in the record.
      std::lock_guard lk(mu_);
      inner(out, in, frames);
      played_.insert(played_.end(), out.begin(), out.end());
      ++callbacks_;
      cv_.notify_all();
    };
    config.device = nullptr;  // the null back-end plays every device alike
    return next_->OpenStream(std::move(config));
  }
  base::Error Close() override { return {}; }

  void SetPlaybackDevices(std::vector<platform::AudioDeviceInfo> d) {
    std::lock_guard lk(mu_);
    devices_ = std::move(d);
  }
  int opens() {
    std::lock_guard lk(mu_);
    return opens_;
  }
  int listings() {
    std::lock_guard lk(mu_);
    return listings_;
  }
  platform::AudioStreamConfig opened() {
    std::lock_guard lk(mu_);
    return opened_;
  }
  std::string opened_device() {
    std::lock_guard lk(mu_);
    return opened_device_;
  }
  std::vector<uint8_t> played() {
    std::lock_guard lk(mu_);
    return played_;
  }
  int callbacks() {
    std::lock_guard lk(mu_);
    return callbacks_;
  }

 private:
  std::unique_ptr<platform::AudioContext> next_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<platform::AudioDeviceInfo> devices_{
      {platform::AudioDeviceIDFromName("null.playback"), "Null Playback Device"}};
  int opens_ = 0;
  int listings_ = 0;
  int callbacks_ = 0;
  platform::AudioStreamConfig opened_;
  std::string opened_device_;
  std::vector<uint8_t> played_;
};

// The 16-bit samples in a byte buffer.
inline std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), 2 * out.size());
  return out;
}

}  // namespace ombrel::tts::testing
