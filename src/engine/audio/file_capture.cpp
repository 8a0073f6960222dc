#include "engine/audio/file_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/files/read_file.h"
#include "engine/audio/block.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"

namespace ombrel::audio {
namespace {

constexpr size_t kHeaderSize = 44;
constexpr uint32_t kPromptBlockSamples = 160;  // 10 ms at 16 kHz
constexpr size_t kMaxBlockBytes = 2 * kIdleBlockFrames;  // the longest delivery's block

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Only the fields at their fixed offsets are read; sizes are not examined.
bool CanonicalPCM16kMono(const std::array<uint8_t, kHeaderSize>& h) {
  return std::memcmp(&h[0], "RIFF", 4) == 0 && std::memcmp(&h[8], "WAVE", 4) == 0 &&
         std::memcmp(&h[12], "fmt ", 4) == 0 && U16(&h[20]) == 1 && U16(&h[22]) == 1 &&
         U32(&h[24]) == 16000 && U16(&h[34]) == 16 && std::memcmp(&h[36], "data", 4) == 0;
}

ssize_t ReadRetrying(int fd, void* buf, size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

FileCapture::FileCapture(std::string file_path, base::Clock& clock)
    : file_path_(std::move(file_path)), clock_(clock) {}

FileCapture::~FileCapture() {
  (void)Stop();
  if (task_.joinable()) task_.join();  // one ended from its own callback
}

base::Result<std::vector<engine::AudioDevice>> FileCapture::ListInputDevices() {
  return std::vector<engine::AudioDevice>{};
}

base::Result<std::vector<engine::AudioDevice>> FileCapture::ListOutputDevices() {
  return std::vector<engine::AudioDevice>{};
}

void FileCapture::SetOnSamples(engine::SamplesCallback cb) {
  std::lock_guard lock(mu_);
  on_samples_ = std::move(cb);
}

base::Error FileCapture::Start(const std::string&) {
  std::lock_guard lock(mu_);
  if (running_) return base::Error::New("file_capture: already running");

  // A FIFO or a device in the file's place is refused instead of blocking the open.
  base::Result<int> opened = base::OpenUserFile(file_path_, base::kNoFileSizeLimit);
  if (!opened) {
    const auto* fs = base::As<base::FileSystemError>(opened.error());
    return base::Wrap(fs ? platform::ErrnoError("open " + file_path_, fs->code()) : opened.error(),
                      "file_capture: failed to open file");
  }
  platform::UniqueFd fd(*opened);
  std::array<uint8_t, kHeaderSize> header{};  // what a short read leaves out counts as zero
  if (ReadRetrying(fd.get(), header.data(), header.size()) < 0) {
    return base::Wrap(platform::ErrnoError("read " + file_path_, errno),
                      "file_capture: failed to read header");
  }
  if (!CanonicalPCM16kMono(header)) {
    return base::Error::New("file_capture: unsupported format, expected 16kHz mono S16 PCM");
  }

  // A playback stopped from its own callback may still be on its way out; it no longer
  // touches the lock, so it can be waited for here.
  if (task_.joinable()) task_.join();
  auto done = base::WithCancel(base::Context::Background());
  close_done_ = done.cancel;
  running_ = true;
  task_ = base::Thread("FileCapture", [this, fd = fd.Release(), ctx = done.ctx] { streamLoop(fd, ctx); });
  return {};
}

base::Error FileCapture::Stop() {
  std::thread task;
  {
    std::lock_guard lock(mu_);
    if (!running_) return {};
    running_ = false;
    close_done_();
    if (task_.get_id() == std::this_thread::get_id()) return {};
    task = std::move(task_);
  }
  if (task.joinable()) task.join();
  return {};
}

// The blocks keep to a fixed schedule from the start, as a microphone's do (10 ms blocks, or
// longer ones while the listener asks for them): the time the callback takes is not added to
// each block's wait, so a slow callback does not stretch the file, and blocks that fell behind
// are delivered at once until the playback is back on time.
void FileCapture::streamLoop(int raw_fd, base::Context done) {
  platform::UniqueFd fd(raw_fd);
  std::array<uint8_t, kMaxBlockBytes> buf;
  std::vector<int16_t> samples;
  const base::MonoTime started = clock_.Now();
  base::MonoTime due = started;
  size_t blocks = 0;
  while (!done.IsDone()) {
    const size_t block = DeliveryBlockFrames(delivery_.load(std::memory_order_relaxed), kPromptBlockSamples);
    ssize_t got = ReadRetrying(fd.get(), buf.data(), 2 * block);
    if (got < 2) {  // the end of the file, or a read error
      base::Logf("[FileCapture] playback ended blocks={} elapsed_ms={}", blocks,
                 std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - started).count());
      return;
    }
    ++blocks;
    size_t n = static_cast<size_t>(got) / 2;  // an odd last byte is dropped
    samples.resize(n);
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(U16(&buf[2 * i]));
    double level = BlockLevel(samples);
    engine::SamplesCallback cb;
    {
      std::lock_guard lock(mu_);
      cb = on_samples_;
    }
    if (cb) cb(samples, level);
    due += std::chrono::nanoseconds(static_cast<int64_t>(block) * 1'000'000'000 / 16000);
    if (clock_.SleepUntil(done, due)) return;
  }
}

void FileCapture::SetDelivery(engine::CaptureDelivery delivery) {
  delivery_.store(delivery, std::memory_order_relaxed);
}

}  // namespace ombrel::audio
