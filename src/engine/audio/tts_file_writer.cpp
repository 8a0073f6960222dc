#include "engine/audio/tts_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <vector>

#include "engine/audio/wav_header.h"
#include "platform/errno_error.h"
#include "base/files/write_all.h"

namespace ombrel::audio {
namespace {

// Like mkdir -p: every missing folder on the way gets the given mode.
base::Error MakeDirs(const std::filesystem::path& dir, mode_t mode) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), mode) == 0 || errno == EEXIST) continue;
    return platform::ErrnoError("mkdir " + at.string(), errno);
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return platform::ErrnoError("stat " + dir.string(), errno);
  if (!S_ISDIR(st.st_mode)) return platform::ErrnoError("mkdir " + dir.string(), ENOTDIR);
  return {};
}

base::Error WriteAll(int fd, const uint8_t* data, size_t n, const std::string& path) {
  const int e = base::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data), n));
  return e ? platform::ErrnoError("write " + path, e) : base::Error();
}

// "tts-capture-20240131-150405.123.wav" in local time.
std::string FileName(base::WallTime t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("tts-capture-{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}.wav", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

int16_t ToPCM16(float sample) {
  double v = static_cast<double>(sample) * 32767.0;
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
}

}  // namespace

TTSFileWriter::TTSFileWriter(std::string output_dir, uint32_t sample_rate, base::Clock& clock)
    : output_dir_(std::move(output_dir)), sample_rate_(sample_rate), clock_(clock) {}

base::Result<std::string> TTSFileWriter::StartCapture() {
  std::lock_guard lock(mu_);
  if (current_file_) return base::Failf("capture already in progress");
  // A relative folder would land wherever the program happened to be started from.
  if (!std::filesystem::path(output_dir_).is_absolute()) {
    return base::Failf("capture folder must be an absolute path: {:?}", output_dir_);
  }
  if (auto err = MakeDirs(output_dir_, 0755)) {
    return base::Fail(base::Wrap(err, "failed to create output directory"));
  }
  std::string path = (std::filesystem::path(output_dir_) / FileName(clock_.WallNow())).string();
  // A new file only, readable by its owner alone: a recording holds what was said, and an
  // earlier recording of the same name is kept rather than overwritten.
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    return base::Fail(
        base::Wrap(platform::ErrnoError("open " + path, errno), "failed to create file"));
  }
  const std::array<uint8_t, kWAVHeaderSize> placeholder{};
  if (auto err = WriteAll(fd.get(), placeholder.data(), placeholder.size(), path)) {
    return base::Fail(base::Wrap(err, "failed to write placeholder header"));
  }
  current_file_ = std::move(fd);
  last_path_ = path;
  data_size_ = 0;
  return path;
}

base::Error TTSFileWriter::WriteSamples(std::span<const float> samples) {
  std::lock_guard lock(mu_);
  if (!current_file_) return base::Error::New("no capture in progress");
  std::vector<uint8_t> bytes(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    auto v = static_cast<uint16_t>(ToPCM16(samples[i]));
    bytes[2 * i] = static_cast<uint8_t>(v);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  if (auto err = WriteAll(current_file_.get(), bytes.data(), bytes.size(), last_path_)) {
    return base::Wrap(err, "failed to write samples");
  }
  data_size_ += static_cast<uint32_t>(bytes.size());
  return {};
}

base::Error TTSFileWriter::StopCapture() {
  std::lock_guard lock(mu_);
  if (!current_file_) return base::Error::New("no capture in progress");
  platform::UniqueFd fd = std::move(current_file_);  // closed on every way out
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) {
    return base::Wrap(platform::ErrnoError("seek " + last_path_, errno),
                      "failed to seek to beginning");
  }
  auto header = buildWAVHeader(data_size_, sample_rate_);
  if (auto err = WriteAll(fd.get(), header.data(), header.size(), last_path_)) {
    return base::Wrap(err, "failed to write final header");
  }
  return {};
}

std::string TTSFileWriter::GetLastCapturePath() {
  std::lock_guard lock(mu_);
  return last_path_;
}

}  // namespace ombrel::audio
