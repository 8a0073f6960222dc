#include "base/files/read_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/concurrency/heap_release.h"
#include "base/concurrency/side_by_side.h"

namespace ombrel::base {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Error SystemError(const char* op, const std::filesystem::path& path, int code) {
  return Error(std::make_shared<FileSystemError>(op, path, code));
}

bool IsPseudoFileSystem(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
      return true;
    default:
      return false;
  }
}

bool IsWithin(const std::filesystem::path& file, const std::filesystem::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

// Where the opened file really lies.
std::filesystem::path OpenedPath(int fd, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (!ec && real.is_absolute()) return real;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
}

bool InRefusedFolder(int fd, const std::filesystem::path& path,
                     const std::vector<std::filesystem::path>& folders) {
  if (folders.empty()) return false;
  const std::filesystem::path opened = OpenedPath(fd, path);
  for (const std::filesystem::path& folder : folders) {
    if (folder.empty()) continue;
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (!dir.empty() && IsWithin(opened, dir)) return true;
  }
  return false;
}

}  // namespace

FileSystemError::FileSystemError(std::string op, std::filesystem::path path, int code)
    : op_(std::move(op)), path_(std::move(path)), code_(code) {}

std::string FileSystemError::Reason() const {
  const char* desc = strerrordesc_np(code_);
  return desc ? desc : fmt::format("errno {}", code_);
}

std::string FileSystemError::Message() const {
  std::string reason = Reason();
  // Reasons read as the rest of a sentence: "open x: no such file or directory".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return fmt::format("{} {}: {}", op_, path_.string(), reason);
}

std::string FileTooLargeError::Message() const {
  return fmt::format("file too large ({} bytes > {} max)", size_, max_);
}

const Error& ErrNotRegularFile() {
  static const Error e = Error::New("not a regular file");
  return e;
}

const Error& ErrPseudoFileSystem() {
  static const Error e = Error::New("file is on a pseudo file system");
  return e;
}

const Error& ErrFileChangedWhileRead() {
  static const Error e = Error::New("file changed size while it was read");
  return e;
}

const Error& ErrProtectedFile() {
  static const Error e = Error::New("file is a protected file");
  return e;
}

std::vector<FileIdentity> RegularFileIdentitiesUnder(const std::filesystem::path& folder) {
  std::vector<FileIdentity> out;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      out.push_back({st.st_dev, st.st_ino});
    }
  }
  return out;
}

Result<int> OpenUserFile(const std::filesystem::path& path, uint64_t max_bytes,
                         const UserFileOptions& opts) {
  // Non-blocking so that a FIFO in the file's place cannot hang the open; the type is then
  // checked on the descriptor, so no rename between a check and the open can slip one in.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!opts.follow_links) flags |= O_NOFOLLOW;
  Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(SystemError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(ErrNotRegularFile());
  if (opts.refuse_pseudo_file_systems && IsPseudoFileSystem(fd.get())) {
    return Fail(ErrPseudoFileSystem());
  }
  const FileIdentity id{st.st_dev, st.st_ino};
  if (std::find(opts.refused.begin(), opts.refused.end(), id) != opts.refused.end() ||
      InRefusedFolder(fd.get(), path, opts.refused_folders)) {
    return Fail(ErrProtectedFile());
  }
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
    return Fail(Error(std::make_shared<FileTooLargeError>(static_cast<uint64_t>(st.st_size), max_bytes)));
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return Fail(SystemError("open", path, errno));
  }
  return fd.Release();
}

namespace {

Error ReadChunks(int fd, const std::filesystem::path& path, uint64_t max_bytes,
                 const std::function<Error(std::string_view chunk)>& each) {
  uint64_t total = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path, errno);
    }
    if (n == 0) return Error();
    const uint64_t before = total;
    total += static_cast<uint64_t>(n);
    // Grown since its size was read, or a pseudo file, whose size says nothing: what lies
    // within the bound is still handed over, for a reader content with a file's beginning.
    if (total > max_bytes) {
      if (max_bytes > before) TRY(each(std::string_view(buf, static_cast<size_t>(max_bytes - before))));
      return Error(std::make_shared<FileTooLargeError>(total, max_bytes));
    }
    TRY(each(std::string_view(buf, static_cast<size_t>(n))));
  }
}

}  // namespace

Error ReadUserFileChunks(const std::filesystem::path& path, uint64_t max_bytes,
                         const std::function<Error(std::string_view chunk)>& each,
                         const UserFileOptions& opts) {
  Fd fd(TRY(OpenUserFile(path, max_bytes, opts)));
  return ReadChunks(fd.get(), path, max_bytes, each);
}

Result<std::string> ReadOpenedUserFile(int fd, const std::filesystem::path& path,
                                       uint64_t max_bytes) {
  std::string out;
  TRY(ReadChunks(fd, path, max_bytes, [&](std::string_view chunk) {
    out.append(chunk);
    return Error();
  }));
  return out;
}

Result<std::string> ReadUserFile(const std::filesystem::path& path, uint64_t max_bytes,
                                 const UserFileOptions& opts) {
  std::string out;
  TRY(ReadUserFileChunks(path, max_bytes, [&](std::string_view chunk) {
    out.append(chunk);
    return Error();
  }, opts));
  return out;
}

Result<std::string> ReadOpenedFileInParts(int fd, const std::filesystem::path& path, size_t size,
                                          size_t parts) {
  // The first failure's errno, or -1 for a file that ended early; the other parts then stop.
  std::atomic<int> failed = 0;
  std::string bytes;
  bytes.resize_and_overwrite(size, [&](char* buffer, size_t n) {
    parts = std::clamp<size_t>(parts, 1, std::max<size_t>(n, 1));
    const size_t per = (n + parts - 1) / parts;
    SideBySide("Files", parts, [&](size_t k) {
      size_t at = std::min(n, k * per);
      const size_t stop = std::min(n, at + per);
      PopulatePages(buffer + at, stop - at);
      while (at < stop && failed.load(std::memory_order_relaxed) == 0) {
        const ssize_t got = ::pread(fd, buffer + at, stop - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          int none = 0;
          failed.compare_exchange_strong(none, errno);
        } else if (got == 0) {
          int none = 0;
          failed.compare_exchange_strong(none, -1);
        } else {
          at += static_cast<size_t>(got);
        }
      }
    });
    return n;
  });
  if (failed == 0) {
    char past = 0;
    ssize_t got = 0;
    do {
      got = ::pread(fd, &past, 1, static_cast<off_t>(size));
    } while (got < 0 && errno == EINTR);
    if (got < 0) failed = errno;
    if (got > 0) failed = -1;
  }
  if (failed == -1) return Fail(ErrFileChangedWhileRead());
  if (failed != 0) return Fail(SystemError("read", path, failed));
  return bytes;
}

bool IsFileMissing(const Error& err) {
  const auto* e = As<FileSystemError>(err);
  return e && e->code() == ENOENT;
}

}  // namespace ombrel::base
