// PulseAudio streams. The library calls the stream callbacks on the main loop's thread with
// the loop locked, so every other access to a stream takes that lock: holding it while
// removing the callbacks is what guarantees the data callback has left and will not return.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "platform/audio/audio_context.h"
#include "platform/audio/pulse_connection.h"

namespace ombrel::platform::pulse {
namespace {

base::Error AudioThreadError() {
  return base::Error::New("pulseaudio: stream operation called from the audio thread");
}

class PulseStream final : public AudioStream {
 public:
  PulseStream(std::shared_ptr<Connection> conn, AudioStreamConfig config)
      : conn_(std::move(conn)), config_(std::move(config)) {
    frame_bytes_ = config_.channels * BytesPerSample(config_.format);
    period_frames_ = config_.period_frames ? config_.period_frames
                                           : std::max<uint32_t>(1, config_.sample_rate / 100);
    period_.resize(size_t{period_frames_} * frame_bytes_);
    period_bytes_ = period_.size();
  }

  ~PulseStream() override {
    if (!stream_) return;
    if (conn_->InLoopThread()) {  // the loop's lock is ours already
      Release();
      return;
    }
    LoopLock lock(conn_->loop());
    Release();
  }

  base::Error Connect() {
    pa_sample_spec spec{};
    spec.format = config_.format == SampleFormat::kF32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = config_.sample_rate;
    spec.channels = static_cast<uint8_t>(config_.channels);
    if (config_.channels == 0 || config_.channels > PA_CHANNELS_MAX ||
        !pa_sample_spec_valid(&spec)) {
      return base::Error::Format("pulseaudio: unsupported stream format ({} Hz, {} channels)",
                                 config_.sample_rate, config_.channels);
    }
    if (!config_.data_callback) return base::Error::New("pulseaudio: stream without callback");
    if (conn_->InLoopThread()) return AudioThreadError();

    const bool capture = config_.type == AudioDeviceType::kCapture;
    std::string device;
    if (config_.device) device = AudioDeviceIDName(*config_.device);
    const char* device_name = config_.device ? device.c_str() : nullptr;

    LoopLock lock(conn_->loop());
    TRY(conn_->CheckReady());
    stream_ = pa_stream_new(conn_->context(), capture ? "Ombrel capture" : "Ombrel playback", &spec,
                            nullptr);
    if (!stream_) return conn_->Fail("create stream");
    pa_stream_set_state_callback(stream_, OnState, this);
    if (capture) {
      pa_stream_set_read_callback(stream_, OnRead, this);
    } else {
      pa_stream_set_write_callback(stream_, OnWrite, this);
    }

    const uint32_t period_bytes = static_cast<uint32_t>(period_.size());
    pa_buffer_attr attr = RecordAttr(period_bytes);
    if (!capture) {
      attr.tlength = 3 * period_bytes;
      attr.minreq = period_bytes;
      attr.fragsize = static_cast<uint32_t>(-1);
    }
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    int rc = capture
                 ? pa_stream_connect_record(stream_, device_name, &attr, flags)
                 : pa_stream_connect_playback(stream_, device_name, &attr, flags, nullptr, nullptr);
    const std::string what = config_.device
                                 ? fmt::format("connect stream to {}", base::Quote(device))
                                 : std::string("connect stream to the default device");
    if (rc < 0) return conn_->Fail(what);
    pa_stream_state_t state;
    while ((state = pa_stream_get_state(stream_)) == PA_STREAM_CREATING) {
      pa_threaded_mainloop_wait(conn_->loop());
    }
    config_.device = nullptr;  // the caller's, valid only during the open
    if (state != PA_STREAM_READY) return conn_->Fail(what);
    return {};
  }

  base::Error Start() override {
    if (conn_->InLoopThread()) return AudioThreadError();
    LoopLock lock(conn_->loop());
    TRY(CheckStream());
    if (running_ && !draining_) return {};
    running_ = true;
    draining_ = false;
    fill_ = 0;
    // Fill the playback buffer before the stream runs, so it starts with real samples.
    if (config_.type == AudioDeviceType::kPlayback) {
      size_t writable = pa_stream_writable_size(stream_);
      if (writable != static_cast<size_t>(-1)) Write(writable);
    }
    if (auto err = Cork(false, "start stream")) {
      running_ = false;
      return err;
    }
    return {};
  }

  base::Error Stop() override {
    if (conn_->InLoopThread()) return AudioThreadError();
    LoopLock lock(conn_->loop());
    if (!running_) return {};
    running_ = false;
    draining_ = false;
    fill_ = 0;
    TRY(CheckStream());
    TRY(Cork(true, "stop stream"));
    pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr);
    if (!op) return conn_->Fail("flush stream");
    conn_->Await(op);
    return {};
  }

  base::Error SetCapturePeriod(uint32_t frames) override {
    if (config_.type != AudioDeviceType::kCapture) return {};
    if (conn_->InLoopThread()) return AudioThreadError();
    const size_t bytes = size_t{frames ? frames : period_frames_} * frame_bytes_;
    LoopLock lock(conn_->loop());
    if (bytes == period_bytes_) return {};
    TRY(CheckStream());
    // Grown here, never on the audio thread; a shorter period keeps the longer buffer, so
    // what was held back is handed over with the next delivery.
    if (period_.size() < bytes) period_.resize(bytes);
    period_bytes_ = bytes;
    pa_buffer_attr attr = RecordAttr(static_cast<uint32_t>(bytes));
    pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr);
    if (!op) return conn_->Fail("set capture period");
    pa_operation_unref(op);  // the server applies it from its next fragment
    return {};
  }

  base::Error Drain(const base::Context& ctx) override {
    if (conn_->InLoopThread()) return AudioThreadError();
    pa_operation* op;
    {
      LoopLock lock(conn_->loop());
      if (!running_ || config_.type != AudioDeviceType::kPlayback) return {};
      TRY(CheckStream());
      draining_ = true;  // the server plays out what it holds; nothing more is written
      op = pa_stream_drain(stream_, nullptr, nullptr);
      if (!op) return conn_->Fail("drain stream");
    }
    // Polled without the loop's lock, so that the context can end the wait at once.
    base::Error result;
    bool done = false;
    while (!done && !result) {
      {
        LoopLock lock(conn_->loop());
        done = pa_operation_get_state(op) != PA_OPERATION_RUNNING;
      }
      if (!done && ctx.WaitFor(kDrainPoll)) result = ctx.Err();
    }
    LoopLock lock(conn_->loop());
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return result;
  }

 private:
  static constexpr std::chrono::milliseconds kDrainPoll{2};

  static pa_buffer_attr RecordAttr(uint32_t fragment_bytes) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = fragment_bytes;
    return attr;
  }

  // The callbacks run on PulseAudio's thread, which has no barrier of its own: an exception of
  // ours (the data callback and the pipeline behind it) stops in one here (and in Read and
  // Write) instead of ending the program.
  static void OnState(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && me->running_) {
      (void)base::Barrier("Audio", [&] {
        base::Logf("[Audio] stream failed error={}",
                   base::Quote(pa_strerror(pa_context_errno(me->conn_->context()))));
      });
    }
    SignalLoop(me->conn_->loop());
  }

  static void OnRead(pa_stream*, size_t, void* self) { static_cast<PulseStream*>(self)->Read(); }

  static void OnWrite(pa_stream*, size_t nbytes, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (me->running_ && !me->draining_) me->Write(nbytes);
  }

  static void OnSuccess(pa_stream*, int success, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    me->op_success_ = success != 0;
    SignalLoop(me->conn_->loop());
  }

  base::Error CheckStream() const {
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) return {};
    return conn_->Fail("stream lost");
  }

  base::Error Cork(bool cork, std::string_view what) {
    op_success_ = false;
    pa_operation* op = pa_stream_cork(stream_, cork ? 1 : 0, OnSuccess, this);
    if (!op) return conn_->Fail(what);
    if (!conn_->Await(op) || !op_success_) return conn_->Fail(what);
    return {};
  }

  // Hands the recorded bytes to the callback in whole periods; holes in the recording are
  // delivered as silence.
  void Read() {
    while (pa_stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(stream_, &data, &n) < 0 || n == 0) return;
      // Dropped whatever the callback did, so that a fault there does not replay the fragment.
      if (running_) (void)base::Barrier("Audio", [&] { Accept(static_cast<const uint8_t*>(data), n); });
      pa_stream_drop(stream_);
    }
  }

  void Accept(const uint8_t* data, size_t n) {
    while (n > 0) {
      // Filled up to the period only: a fragment larger than the period is split. More than a
      // period is held only when the period was just shortened, and goes out whole.
      if (fill_ < period_bytes_) {
        const size_t take = std::min(n, period_bytes_ - fill_);
        if (data) {
          std::memcpy(period_.data() + fill_, data, take);
          data += take;
        } else {
          std::memset(period_.data() + fill_, 0, take);
        }
        fill_ += take;
        n -= take;
      }
      if (fill_ >= period_bytes_) {
        const size_t bytes = fill_;
        fill_ = 0;
        config_.data_callback({}, std::span<const uint8_t>(period_.data(), bytes),
                              static_cast<uint32_t>(bytes / frame_bytes_));
      }
    }
  }

  void Write(size_t nbytes) {
    while (nbytes >= frame_bytes_) {
      void* buf = nullptr;
      size_t n = nbytes;
      if (pa_stream_begin_write(stream_, &buf, &n) < 0 || !buf) return;
      n = std::min(n, nbytes);
      n -= n % frame_bytes_;
      if (n == 0) {
        pa_stream_cancel_write(stream_);
        return;
      }
      std::memset(buf, 0, n);
      if (base::Barrier("Audio", [&] {
            config_.data_callback(std::span(static_cast<uint8_t*>(buf), n), {},
                                  static_cast<uint32_t>(n / frame_bytes_));
          })) {
        pa_stream_cancel_write(stream_);
        return;
      }
      if (pa_stream_write(stream_, buf, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      nbytes -= n;
    }
  }

  void Release() {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  std::shared_ptr<Connection> conn_;
  AudioStreamConfig config_;
  size_t frame_bytes_ = 0;
  uint32_t period_frames_ = 0;
  pa_stream* stream_ = nullptr;
  // Guarded by the loop's lock.
  bool running_ = false;
  bool draining_ = false;
  bool op_success_ = false;
  std::vector<uint8_t> period_;  // a capture period being filled
  size_t period_bytes_ = 0;      // delivered once fill_ reaches it
  size_t fill_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<AudioStream>> OpenStream(std::shared_ptr<Connection> conn,
                                                      AudioStreamConfig config) {
  auto stream = std::make_unique<PulseStream>(std::move(conn), std::move(config));
  TRY(stream->Connect());
  return stream;
}

}  // namespace ombrel::platform::pulse
