#include "platform/files/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/errno_error.h"
#include "platform/files/open_below.h"

namespace ombrel::platform {
namespace {

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::filesystem::path StoreLockPath(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

namespace {

base::Result<UniqueFd> OpenLockFile(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (std::filesystem::create_directories(dir, ec)) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    }
    if (ec) return base::Failf("create folder of lock file {}: {}", path.string(), ec.message());
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return base::Fail(ErrnoError("open lock file " + path.string(), errno));
  return fd;
}

// The lock file below root: its folders are entered without following a link, so a link planted
// as one of them never has a lock file created in the folder it points at.
base::Result<UniqueFd> OpenLockFileBelow(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return base::Failf("create folder {}: {}", root.string(), ec.message());
  const UniqueFd dir = TRY(OpenFolderBelow(root, path.parent_path()));
  const std::string name = path.filename().string();
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return base::Fail(ErrnoError("open lock file " + (root / path).string(), errno));
  return fd;
}

base::Result<StoreFileLock> WaitForLock(UniqueFd fd, const std::filesystem::path& path, const base::Context& ctx) {
  for (;;) {
    TRY(ctx.Err());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return StoreFileLock(std::move(fd));
    if (errno != EWOULDBLOCK && errno != EINTR) return base::Fail(ErrnoError("lock " + path.string(), errno));
    ctx.WaitFor(std::chrono::milliseconds(50));
  }
}

base::Result<StoreFileLock> TryLock(UniqueFd fd, const std::filesystem::path& path) {
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return StoreFileLock(std::move(fd));
  if (errno == EWOULDBLOCK) return StoreFileLock();
  return base::Fail(ErrnoError("lock " + path.string(), errno));
}

}  // namespace

base::Result<StoreFileLock> LockStoreFile(const std::filesystem::path& file) {
  const std::filesystem::path path = StoreLockPath(file);
  UniqueFd fd = TRY(OpenLockFile(path));
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return base::Fail(ErrnoError("lock " + path.string(), errno));
  return StoreFileLock(std::move(fd));
}

base::Result<StoreFileLock> LockStoreFile(const std::filesystem::path& file, const base::Context& ctx) {
  const std::filesystem::path path = StoreLockPath(file);
  return WaitForLock(TRY(OpenLockFile(path)), path, ctx);
}

base::Result<StoreFileLock> TryLockStoreFile(const std::filesystem::path& file) {
  const std::filesystem::path path = StoreLockPath(file);
  return TryLock(TRY(OpenLockFile(path)), path);
}

base::Result<StoreFileLock> LockStoreFileBelow(const std::filesystem::path& root, const std::filesystem::path& file,
                                               const base::Context& ctx) {
  const std::filesystem::path path = StoreLockPath(file);
  return WaitForLock(TRY(OpenLockFileBelow(root, path)), root / path, ctx);
}

base::Result<StoreFileLock> TryLockStoreFileBelow(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::filesystem::path path = StoreLockPath(file);
  return TryLock(TRY(OpenLockFileBelow(root, path)), root / path);
}

base::Result<FileStamp> StampFile(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileStamp{};
    return base::Fail(ErrnoError("stat " + file.string(), errno));
  }
  return FileStamp{.exists = true,
                   .dev = st.st_dev,
                   .ino = st.st_ino,
                   .size = static_cast<int64_t>(st.st_size),
                   .mtime_ns = Nanoseconds(st.st_mtim),
                   .ctime_ns = Nanoseconds(st.st_ctim)};
}

}  // namespace ombrel::platform
