#include "engine/tts/import/piper_import_files.h"
#include "base/files/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ombrel::tts {
namespace {

bool Bounded(const struct stat& st, int64_t max_bytes) {
  return S_ISREG(st.st_mode) && st.st_size >= 1 && st.st_size <= max_bytes;
}


}  // namespace

base::Error SystemError(int code) {
  std::string reason = std::strerror(code);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return base::Error::New(std::move(reason));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() { (void)Close(); }

base::Error RegularFile::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return SystemError(errno);
  return {};
}

base::Result<RegularFile> openRegularFile(const std::filesystem::path& path, int64_t max_bytes,
                                          std::string_view label) {
  struct stat before{};
  if (::lstat(path.c_str(), &before) != 0) {
    return base::Fail(base::Wrapf(SystemError(errno), "inspect {}", label));
  }
  if (!Bounded(before, max_bytes)) {
    return base::Failf("{} must be a non-empty regular file no larger than {} bytes", label,
                       max_bytes);
  }
  // No link is followed and a pipe put in its place cannot block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return base::Fail(base::Wrapf(SystemError(errno), "open {}", label));
  RegularFile file(fd, before.st_size);
  struct stat after{};
  if (::fstat(fd, &after) != 0) {
    return base::Fail(base::Wrapf(SystemError(errno), "inspect open {}", label));
  }
  if (!S_ISREG(after.st_mode) || after.st_size != before.st_size ||
      after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    return base::Failf("{} changed while it was opened", label);
  }
  return file;
}

base::Result<std::string> readBoundedRegularFile(const std::filesystem::path& path,
                                                 int64_t max_bytes, std::string_view label) {
  RegularFile file = TRY(openRegularFile(path, max_bytes, label));
  std::string out;
  out.resize(static_cast<size_t>(file.size()) + 1);
  const size_t limit = static_cast<size_t>(max_bytes) + 1;
  size_t got = 0;
  base::Error read_err;
  while (got < limit) {
    if (got == out.size()) out.resize(std::min(limit, out.size() * 2));
    const ssize_t n = ::read(file.fd(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_err = base::Wrapf(SystemError(errno), "read {}", label);
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  base::Error close_err = base::Wrapf(file.Close(), "close {}", label);
  if (read_err || close_err) return base::Fail(base::Join(read_err, close_err));
  if (got != static_cast<size_t>(file.size()) || got > static_cast<size_t>(max_bytes)) {
    return base::Failf("{} changed while it was read", label);
  }
  out.resize(got);
  return out;
}

base::Error writeExclusiveSynced(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Wrap(SystemError(errno), "create Piper import file");
  RegularFile file(fd, 0);
  if (::fchmod(fd, 0600) != 0) return base::Wrap(SystemError(errno), "create Piper import file");
  if (int e = base::WriteAll(fd, bytes)) return base::Wrap(SystemError(e), "write Piper import file");
  if (::fsync(fd) != 0) return base::Wrap(SystemError(errno), "sync Piper import file");
  return base::Wrap(file.Close(), "close Piper import file");
}

}  // namespace ombrel::tts
