// The null back-end: one capture and one playback device with no sound behind them. Each
// started stream runs a thread that calls the data callback once per period, paced by the
// clock: capture hands over silence, playback's output is discarded.
#include <thread>
#include <vector>

#include "base/errors/barrier.h"
#include "base/concurrency/context.h"
#include "platform/audio/audio_context.h"

namespace ombrel::platform {
namespace {

constexpr char kCaptureName[] = "Null Capture Device";
constexpr char kPlaybackName[] = "Null Playback Device";

AudioDeviceInfo NullDevice(AudioDeviceType type) {
  const char* name = type == AudioDeviceType::kCapture ? kCaptureName : kPlaybackName;
  return {
      AudioDeviceIDFromName(type == AudioDeviceType::kCapture ? "null.capture" : "null.playback"),
      name};
}

class NullStream final : public AudioStream {
 public:
  NullStream(base::Clock& clock, AudioStreamConfig config)
      : clock_(clock), config_(std::move(config)) {
    period_frames_ = config_.period_frames ? config_.period_frames
                                           : std::max<uint32_t>(1, config_.sample_rate / 100);
    buffer_.resize(size_t{period_frames_} * config_.channels * BytesPerSample(config_.format));
  }
  ~NullStream() override { (void)Stop(); }

  base::Error Start() override {
    if (thread_.joinable()) return {};
    auto c = base::WithCancel(base::Context::Background());
    cancel_ = c.cancel;
    thread_ = base::Thread("Audio", [this, ctx = c.ctx] { Run(ctx); });
    return {};
  }

  base::Error Stop() override {
    if (!thread_.joinable()) return {};
    if (thread_.get_id() == std::this_thread::get_id()) {
      return base::Error::New("null audio: stream operation called from the audio thread");
    }
    cancel_();
    thread_.join();
    return {};
  }

 private:
  void Run(const base::Context& ctx) {
    const auto period =
        std::chrono::nanoseconds(std::chrono::seconds(1)) * period_frames_ / config_.sample_rate;
    auto due = clock_.Now() + period;
    // Scheduled from the start, so the pace does not drift with the callback's own time.
    while (!clock_.Sleep(ctx, due - clock_.Now())) {
      due += period;
      std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
      if (config_.type == AudioDeviceType::kCapture) {
        config_.data_callback({}, buffer_, period_frames_);
      } else {
        config_.data_callback(buffer_, {}, period_frames_);
      }
    }
  }

  base::Clock& clock_;
  AudioStreamConfig config_;
  uint32_t period_frames_ = 0;
  std::vector<uint8_t> buffer_;  // used by the stream's thread only
  std::thread thread_;
  base::CancelFunc cancel_;
};

class NullContext final : public AudioContext {
 public:
  explicit NullContext(base::Clock& clock) : clock_(clock) {}

  std::string_view BackendName() const override { return "null"; }

  base::Result<std::vector<AudioDeviceInfo>> GetDevices(AudioDeviceType type) override {
    return std::vector<AudioDeviceInfo>{NullDevice(type)};
  }

  base::Result<std::unique_ptr<AudioStream>> OpenStream(AudioStreamConfig config) override {
    if (config.device && *config.device != NullDevice(config.type).id) {
      return base::Failf("null audio: no device {:?}", AudioDeviceIDName(*config.device));
    }
    if (config.channels == 0 || config.sample_rate == 0) {
      return base::Failf("null audio: unsupported stream format ({} Hz, {} channels)",
                         config.sample_rate, config.channels);
    }
    if (!config.data_callback) return base::Failf("null audio: stream without callback");
    config.device = nullptr;  // the caller's, valid only during the open
    return std::make_unique<NullStream>(clock_, std::move(config));
  }

  base::Error Close() override { return {}; }

 private:
  base::Clock& clock_;
};

}  // namespace

std::unique_ptr<AudioContext> NewNullAudioContext(base::Clock& clock) {
  return std::make_unique<NullContext>(clock);
}

}  // namespace ombrel::platform
