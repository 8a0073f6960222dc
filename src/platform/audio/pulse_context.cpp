// The PulseAudio back-end's context: device lists from the server's sources and sinks.
#include <mutex>

#include "base/errors/barrier.h"
#include "platform/audio/audio_context.h"
#include "platform/audio/pulse_connection.h"

namespace ombrel::platform {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};

// Cut to at most 255 bytes without splitting a UTF-8 sequence.
std::string DeviceName(const char* description, const char* name) {
  std::string s = description && *description ? description : name;
  constexpr size_t kMax = 255;
  if (s.size() <= kMax) return s;
  size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

struct DeviceCollector {
  pa_threaded_mainloop* loop;
  std::vector<AudioDeviceInfo> devices;
  bool failed = false;

  void Add(int eol, const char* name, const char* description) {
    if (eol < 0) failed = true;
    // PulseAudio's thread runs this: an exception must not leave it, and the waiter is woken
    // at the end of the list whatever happened.
    if (eol == 0 && name) {
      if (base::Barrier("Audio", [&] {
            devices.push_back({AudioDeviceIDFromName(name), DeviceName(description, name)});
          })) {
        failed = true;
      }
    }
    if (eol != 0) pulse::SignalLoop(loop);
  }
};

void OnSource(pa_context*, const pa_source_info* i, int eol, void* data) {
  static_cast<DeviceCollector*>(data)->Add(eol, i ? i->name : nullptr,
                                           i ? i->description : nullptr);
}

void OnSink(pa_context*, const pa_sink_info* i, int eol, void* data) {
  static_cast<DeviceCollector*>(data)->Add(eol, i ? i->name : nullptr,
                                           i ? i->description : nullptr);
}

class PulseContext final : public AudioContext {
 public:
  explicit PulseContext(std::shared_ptr<pulse::Connection> conn) : conn_(std::move(conn)) {}

  std::string_view BackendName() const override { return "pulseaudio"; }

  base::Result<std::vector<AudioDeviceInfo>> GetDevices(AudioDeviceType type) override {
    auto conn = TRY(Conn());
    pulse::LoopLock lock(conn->loop());
    TRY(conn->CheckReady());
    DeviceCollector collect{conn->loop(), {}, false};
    pa_operation* op = type == AudioDeviceType::kCapture
                           ? pa_context_get_source_info_list(conn->context(), OnSource, &collect)
                           : pa_context_get_sink_info_list(conn->context(), OnSink, &collect);
    const char* what = type == AudioDeviceType::kCapture ? "list sources" : "list sinks";
    if (!op) return base::Fail(conn->Fail(what));
    if (!conn->Await(op) || collect.failed) return base::Fail(conn->Fail(what));
    return std::move(collect.devices);
  }

  base::Result<std::unique_ptr<AudioStream>> OpenStream(AudioStreamConfig config) override {
    auto conn = TRY(Conn());
    return pulse::OpenStream(std::move(conn), std::move(config));
  }

  base::Error Close() override {
    std::lock_guard lock(mu_);
    conn_.reset();
    return {};
  }

 private:
  base::Result<std::shared_ptr<pulse::Connection>> Conn() {
    std::lock_guard lock(mu_);
    if (!conn_) return base::Failf("pulseaudio: context closed");
    if (conn_->InLoopThread()) return base::Failf("pulseaudio: called from the audio thread");
    return conn_;
  }

  std::mutex mu_;
  std::shared_ptr<pulse::Connection> conn_;
};

}  // namespace

base::Result<std::unique_ptr<AudioContext>> NewPulseAudioContext() {
  auto conn = TRY(pulse::Connection::Connect(kConnectTimeout));
  return std::make_unique<PulseContext>(std::move(conn));
}

}  // namespace ombrel::platform
