#include "platform/files/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_error.h"

namespace ombrel::platform {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Holds fd with flock, waiting; EINTR is retried.
int LockExclusive(int fd, int flags) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | flags);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

enum class Attempt { kHeld, kBusy, kRetryNow };

// One try: create and hold the file, or find out whether the existing one is stale.
base::Result<Attempt> TryOnce(const std::filesystem::path& path, const LockFileOptions& o,
                              UniqueFd& out) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd) {
    // A waiter that opened the new file to judge its age holds it only for a moment.
    if (LockExclusive(fd.get(), 0) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return base::Fail(ErrnoError("lock file", err));
    }
    struct stat held, named;
    if (::fstat(fd.get(), &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        !SameFile(held, named)) {
      return Attempt::kRetryNow;  // taken over meanwhile as stale: not ours
    }
    out = std::move(fd);
    return Attempt::kHeld;
  }
  if (errno != EEXIST) return base::Fail(ErrnoError("create lock file", errno));

  UniqueFd existing(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!existing) {
    if (errno == ENOENT) return Attempt::kRetryNow;  // released meanwhile
    return base::Fail(ErrnoError("open lock file", errno));
  }
  if (LockExclusive(existing.get(), LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Attempt::kBusy;  // a live holder
    return base::Fail(ErrnoError("lock file", errno));
  }
  struct stat held, named;
  if (::fstat(existing.get(), &held) != 0) return base::Fail(ErrnoError("stat lock file", errno));
  if (::stat(path.c_str(), &named) != 0 || !SameFile(held, named)) return Attempt::kRetryNow;
  auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(held.st_mtim.tv_sec) + std::chrono::nanoseconds(held.st_mtim.tv_nsec)));
  if (o.clock->WallNow() - mtime > o.stale_after) {
    // Left by a holder that is gone. Holding its flock, nobody else can remove or replace it.
    ::unlink(path.c_str());
    return Attempt::kRetryNow;
  }
  return Attempt::kBusy;
}

}  // namespace

const base::Error& LockFileTimedOut() {
  static const base::Error e = base::Error::New("timed out waiting for lock file");
  return e;
}

LockFileHold::~LockFileHold() { (void)Release(); }

base::Error LockFileHold::Release() {
  if (!fd_) return {};
  base::Error err;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) err = ErrnoError("remove lock file", errno);
  fd_.Reset();
  return err;
}

base::Result<std::unique_ptr<LockFileHold>> AcquireLockFile(const std::filesystem::path& path,
                                                            const LockFileOptions& options) {
  LockFileOptions o = options;
  if (!o.clock) o.clock = &base::SystemClock();
  const base::MonoTime deadline = o.clock->Now() + o.wait;
  for (;;) {
    UniqueFd fd;
    Attempt a = TRY(TryOnce(path, o, fd));
    if (a == Attempt::kHeld) return std::make_unique<LockFileHold>(path, std::move(fd));
    if (a == Attempt::kRetryNow) continue;
    if (o.clock->Now() > deadline) return base::Fail(LockFileTimedOut());
    (void)o.clock->Sleep(base::Context::Background(), o.poll);
  }
}

}  // namespace ombrel::platform
