#include "engine/audio/device_capture.h"

#include "base/errors/error_reason.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/audio/block.h"
#include "engine/audio/device_id.h"

namespace ombrel::audio {
namespace {

constexpr uint32_t kSampleRate = 16000;

// The capture period for a delivery; 0 is the device's own.
uint32_t PeriodFrames(engine::CaptureDelivery delivery) { return DeliveryBlockFrames(delivery, 0); }

std::vector<engine::AudioDevice> ToAudioDevices(
    const std::vector<platform::AudioDeviceInfo>& infos) {
  std::vector<engine::AudioDevice> out;
  out.reserve(infos.size());
  for (const auto& d : infos) out.push_back({DeviceIDText(d.id), d.name});
  return out;
}

}  // namespace

DeviceCapture::DeviceCapture(std::shared_ptr<platform::AudioContext> ctx,
                             AudioContextFactory factory)
    : ctx_(std::move(ctx)), factory_(std::move(factory)) {
  block_.reserve(2 * kIdleBlockFrames);  // a long block, and what a shorter one hands over at once
}

DeviceCapture::~DeviceCapture() { (void)Stop(); }

base::Error DeviceCapture::ensureContextLocked() {
  if (ctx_) return {};
  base::Log("[AudioCapture] start step=init_context");
  auto ctx = factory_();
  if (!ctx) return base::Wrap(ctx.error(), "initialize audio library");
  ctx_ = std::move(*ctx);
  owns_ctx_ = true;
  base::Log("[AudioCapture] start step=init_context_done");
  return {};
}

base::Error DeviceCapture::Start(const std::string& device_id) {
  std::lock_guard lock(mu_);
  base::Logf("[AudioCapture] start begin device_id={}", base::Quote(device_id));
  TRY(ensureContextLocked());
  if (device_) return base::Error::New("capture already active");

  platform::AudioStreamConfig config;
  config.type = platform::AudioDeviceType::kCapture;
  config.format = platform::SampleFormat::kS16;
  config.channels = 1;
  config.sample_rate = kSampleRate;
  config.data_callback = [this](std::span<uint8_t>, std::span<const uint8_t> input,
                                uint32_t frames) { onRecv(input, frames); };

  platform::AudioDeviceID chosen;
  if (!engine::IsDefaultAudioDeviceID(device_id)) {
    auto devices = TRY(ctx_->GetDevices(platform::AudioDeviceType::kCapture));
    const platform::AudioDeviceInfo* match = nullptr;
    for (const auto& d : devices) {
      if (DeviceIDText(d.id) == device_id || d.name == device_id) {
        match = &d;
        break;
      }
    }
    if (!match) {
      // The window says this one in the player's words (an unplugged headset, say).
      return base::WithReason(base::Error::Format("input audio device {} not found", base::Quote(device_id)),
                              "microphone-missing");
    }
    chosen = match->id;
    config.device = &chosen;
  }

  base::Logf("[AudioCapture] start step=init_device device_id={}", base::Quote(device_id));
  auto device = TRY(ctx_->OpenStream(std::move(config)));
  base::Log("[AudioCapture] start step=device_start");
  TRY(device->Start());  // a device that does not start is closed again on the way out
  if (const uint32_t frames = PeriodFrames(delivery_)) (void)device->SetCapturePeriod(frames);
  device_ = std::move(device);
  base::Logf("[AudioCapture] start success device_id={}", base::Quote(device_id));
  return {};
}

base::Error DeviceCapture::Stop() {
  std::lock_guard lock(mu_);
  // Closing waits for the audio thread to leave the callback.
  device_.reset();
  if (!ctx_ || !owns_ctx_) return {};
  base::Error err = ctx_->Close();
  ctx_.reset();
  owns_ctx_ = false;
  return err;
}

void DeviceCapture::SetOnSamples(engine::SamplesCallback cb) {
  std::lock_guard lock(mu_);
  on_samples_.store(cb ? std::make_shared<const engine::SamplesCallback>(std::move(cb)) : nullptr);
}

void DeviceCapture::SetDelivery(engine::CaptureDelivery delivery) {
  std::lock_guard lock(mu_);
  if (delivery == delivery_) return;
  delivery_ = delivery;
  if (!device_) return;
  if (base::Error err = device_->SetCapturePeriod(PeriodFrames(delivery))) {
    base::Logf("[AudioCapture] block size not changed err={}", base::Quote(err.Message()));
  }
}

void DeviceCapture::SetGain(int64_t percent) {
  std::lock_guard lock(mu_);
  gain_factor_.store(static_cast<double>(percent) / 100.0);
}

void DeviceCapture::onRecv(std::span<const uint8_t> input, uint32_t frame_count) {
  if (!prepareSamples(input, frame_count, block_)) return;
  applyGain(block_, gain_factor_.load());
  double level = BlockLevel(block_);
  if (auto cb = on_samples_.load()) (*cb)(block_, level);
}

base::Result<std::vector<engine::AudioDevice>> DeviceCapture::ListLocked(
    platform::AudioDeviceType type) {
  TRY(ensureContextLocked());
  auto devices = TRY(ctx_->GetDevices(type));
  return ToAudioDevices(devices);
}

base::Result<std::vector<engine::AudioDevice>> DeviceCapture::ListInputDevices() {
  std::lock_guard lock(mu_);
  return ListLocked(platform::AudioDeviceType::kCapture);
}

base::Result<std::vector<engine::AudioDevice>> DeviceCapture::ListOutputDevices() {
  std::lock_guard lock(mu_);
  return ListLocked(platform::AudioDeviceType::kPlayback);
}

}  // namespace ombrel::audio
