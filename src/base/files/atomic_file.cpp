#include "base/files/atomic_file.h"
#include "base/files/write_all.h"

#include <shared_mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/files/atomic_file_content_options.h"
#include "base/files/crash_point.h"
#include "base/crypto/random.h"

namespace ombrel::base {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr int kTempAttempts = 10;

Error ErrnoError(std::string_view op, int err) {
  return Error::Format("{}: {}", op, std::strerror(err));
}

// The folder itself, without a trailing separator ("a/b/" names the folder "a/b").
fs::path FolderPath(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

Error MakeFolders(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return Error();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Error::Format("{}: not a folder", dir.string());
    return Error();
  }
  if (errno != ENOENT) return ErrnoError(fmt::format("stat {}", dir.string()), errno);
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) TRY(MakeFolders(parent, mode));
  if (mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Another writer may have made it meanwhile.
    if (err == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return ErrnoError(fmt::format("mkdir {}", dir.string()), err);
  }
  return Error();
}

Error CheckOwnerOnly(const struct stat& st, const fs::path& path) {
  uid_t me = geteuid();
  if (st.st_uid != me) {
    return Error::Format("{} is owned by uid {}, not the current user (uid {})", path.string(),
                         st.st_uid, me);
  }
  if ((st.st_mode & 077) != 0) {
    return Error::Format("{} has mode {:04o}, which grants access to group or others",
                         path.string(), st.st_mode & 07777);
  }
  return Error();
}

Error WriteAllBytes(int fd, std::string_view bytes) {
  if (int err = WriteAll(fd, bytes)) return Error::New(std::strerror(err));
  return Error();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the write lock of a temporary file; false where the file system has no locks.
bool LockTemp(int fd, int how) {
  while (flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Removes what writers killed mid-write left in dir: temporary files of this prefix that no
// live writer holds. A writer holds its lock from before the file can be found until after the
// rename, so a lock taken here means its writer is gone. Best effort: nothing here fails a write.
void RemoveStaleTemps(const fs::path& dir, std::string_view prefix) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(prefix)) continue;
    const fs::path p = dir / std::string(name);
    int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && LockTemp(fd, LOCK_EX | LOCK_NB) &&
        lstat(p.c_str(), &named) == 0 && SameFile(held, named)) {
      unlink(p.c_str());
    }
    close(fd);
  }
  closedir(d);
}

// The temporary file of one write: closed and removed unless it was renamed into place. Its
// lock (on a second descriptor, so that the file can be closed before the rename as the write
// order asks) tells RemoveStaleTemps that its writer is alive.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
    Unlock();
  }

  Error Create(const fs::path& dir, std::string_view prefix, uint64_t limit) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      uint64_t number = TRY(SystemRandom().UniformInt(limit == 0 ? UINT64_MAX : limit));
      fs::path p = dir / fmt::format("{}{}", prefix, number);
      int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    kPrivateFileMode);
      if (fd < 0) {
        if (errno != EEXIST) return Error::New(std::strerror(errno));
        continue;
      }
      // Another write's clean-up may have taken the file between its creation and the lock:
      // then it is no longer under its name, and a new one is made.
      struct stat held, named;
      if (LockTemp(fd, LOCK_EX) &&
          (fstat(fd, &held) != 0 || lstat(p.c_str(), &named) != 0 || !SameFile(held, named))) {
        close(fd);
        continue;
      }
      lock_fd_ = dup(fd);
      fd_ = fd;
      path_ = p;
      return Error();
    }
    return Error::New("too many name collisions");
  }

  Error Close() {
    int rc = close(fd_);
    fd_ = -1;
    if (rc != 0) return Error::New(std::strerror(errno));
    return Error();
  }

  // After a successful rename the file is the destination: nothing to clean up.
  void Release() { path_.clear(); }

  void Unlock() {
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
  }

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

 private:
  int fd_ = -1;
  int lock_fd_ = -1;
  fs::path path_;
};

// The context of a failed step: "write temporary file", or with a kind "write temporary config
// file".
std::string StepContext(std::string_view verb, std::string_view kind, std::string_view noun) {
  if (kind.empty()) return fmt::format("{} {}", verb, noun);
  const size_t last = noun.rfind(' ');
  if (last == std::string_view::npos) return fmt::format("{} {} {}", verb, kind, noun);
  return fmt::format("{} {} {} {}", verb, noun.substr(0, last), kind, noun.substr(last + 1));
}

Error Rename(const fs::path& from, const fs::path& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return Error::New(std::strerror(errno));
  return Error();
}

#ifdef OMBREL_CRASH_POINTS
// The whole content of a file (the temporary one, open for writing only).
std::string ReadBack(const fs::path& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}
#endif

Error WriteSteps(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& o,
                 const AtomicContentOptions& more) {
  auto step = [&](AtomicWriteStep s) { return o.before_step ? o.before_step(s) : Error(); };
  auto context = [&](std::string_view verb, std::string_view noun) {
    return StepContext(verb, o.kind, noun);
  };
  const fs::path dir = path.parent_path();

  TRY(step(AtomicWriteStep::kCreateFolder));
  if (o.owner_only) {
    TRY(EnsureOwnerOnlyDir(dir.empty() ? fs::path(".") : dir));
  } else {
    TRY_WRAP(MakeFolders(dir, mode_t(o.folder_mode & 07777)),
             o.kind.empty() ? std::string("create folder") : context("create", "directory"));
  }

  TRY(step(AtomicWriteStep::kCreateTemp));
  RemoveStaleTemps(dir, o.temp_prefix);
  TempFile temp;
  TRY_WRAP(temp.Create(dir, o.temp_prefix, more.temp_number_limit), context("create", "temporary file"));
  const mode_t mode = o.owner_only ? kPrivateFileMode : mode_t(o.mode & 07777);
  if (fchmod(temp.fd(), mode) != 0) {
    return ErrnoError(context("secure", "temporary file"), errno);
  }
  OMBREL_CRASH_POINT(kCrashAfterTempCreated, path, bytes);

  TRY(step(AtomicWriteStep::kWrite));
#ifdef OMBREL_CRASH_POINTS
  std::string written;  // what a content writer wrote, which the crash points record
#endif
  if (more.write_content) {
    TRY_WRAP(more.write_content(temp.fd()), context("write", "temporary file"));
#ifdef OMBREL_CRASH_POINTS
    written = ReadBack(temp.path());
    bytes = written;
#endif
    OMBREL_CRASH_POINT(kCrashAfterPartialWrite, path, bytes);
  } else {
#ifdef OMBREL_CRASH_POINTS
  const size_t half = bytes.size() / 2;
  TRY_WRAP(WriteAllBytes(temp.fd(), bytes.substr(0, half)), context("write", "temporary file"));
  OMBREL_CRASH_POINT(kCrashAfterPartialWrite, path, bytes);
  TRY_WRAP(WriteAllBytes(temp.fd(), bytes.substr(half)), context("write", "temporary file"));
#else
  TRY_WRAP(WriteAllBytes(temp.fd(), bytes), context("write", "temporary file"));
#endif
  }
  TRY(step(AtomicWriteStep::kSync));
  if (fsync(temp.fd()) != 0) return ErrnoError(context("sync", "temporary file"), errno);
  OMBREL_CRASH_POINT(kCrashAfterSync, path, bytes);

  if (o.owner_only) {
    // Checked on the temporary file so a failed check still leaves the old file in place.
    TRY(step(AtomicWriteStep::kVerify));
    struct stat st;
    if (fstat(temp.fd(), &st) != 0) return ErrnoError("stat temporary file", errno);
    TRY_WRAP(CheckOwnerOnly(st, path), "verify owner-only access");
  }

  TRY(step(AtomicWriteStep::kClose));
  TRY_WRAP(temp.Close(), context("close", "temporary file"));

  TRY(step(AtomicWriteStep::kRename));
  TRY_WRAP(o.replace ? o.replace(temp.path(), path) : Rename(temp.path(), path),
           o.kind.empty() ? std::string("replace destination") : context("replace", "file"));
  temp.Release();
  OMBREL_CRASH_POINT(kCrashAfterRename, path, bytes);
  temp.Unlock();

  Error synced = step(AtomicWriteStep::kSyncFolder);
  OMBREL_CRASH_POINT(kCrashBeforeFolderSync, path, bytes);
  if (!synced) synced = SyncFolder(dir);
  return o.report_folder_sync ? synced : Error();
}

}  // namespace

Error SyncFolder(const fs::path& dir) {
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open folder", errno);
  int rc = fsync(fd);
  int err = errno;
  close(fd);
  // Some file systems cannot flush a folder; the rename is then as durable as they make it.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return ErrnoError("sync folder", err);
  return Error();
}

Error WriteFileAtomic(const fs::path& path, std::string_view bytes,
                      const AtomicWriteOptions& options) {
  return WriteFileAtomic(path, bytes, options, AtomicContentOptions{});
}

namespace {

// Shared by every write in progress; taken exclusively, for good, before a signalled exit.
std::shared_mutex& WritesGate() {
  static std::shared_mutex gate;
  return gate;
}

}  // namespace

void StopAtomicWritesForExit() { WritesGate().lock(); }

void RemoveStaleAtomicTemps(const fs::path& root, int max_depth) {
  RemoveStaleTemps(root, kAtomicTempPrefix);
  if (max_depth <= 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (it->is_directory(tec) && !it->is_symlink(tec)) RemoveStaleAtomicTemps(it->path(), max_depth - 1);
  }
}

Error WriteFileAtomic(const fs::path& path, std::string_view bytes,
                      const AtomicWriteOptions& options, const AtomicContentOptions& more) {
  if (path.empty() || !path.has_filename()) {
    return Error::Format("write {:?}: not a file path", path.string());
  }
  std::shared_lock in_progress(WritesGate());
  Error err = WriteSteps(path, bytes, options, more);
  if (!options.kind.empty()) return err;
  return Wrapf(std::move(err), "write {}", path.string());
}

Error WriteFileAtomicOwnerOnly(const fs::path& path, std::string_view bytes) {
  AtomicWriteOptions o;
  o.owner_only = true;
  return WriteFileAtomic(path, bytes, o);
}

Error EnsureOwnerOnlyDir(const fs::path& dir_in) {
  const fs::path dir = FolderPath(dir_in);
  auto fail = [&](Error e) { return Wrapf(std::move(e), "protect folder {}", dir.string()); };
  if (Error e = MakeFolders(dir, kPrivateFolderMode)) return fail(std::move(e));
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return fail(ErrnoError("stat", errno));
  // Someone else's folder is refused as it is, not made ours by tightening it.
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != kPrivateFolderMode) {
    if (chmod(dir.c_str(), kPrivateFolderMode) != 0) return fail(ErrnoError("chmod", errno));
    if (stat(dir.c_str(), &st) != 0) return fail(ErrnoError("stat", errno));
  }
  return fail(CheckOwnerOnly(st, dir));
}

Error VerifyOwnerOnly(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return ErrnoError(fmt::format("verify owner-only access of {}", path.string()), errno);
  }
  return Wrap(CheckOwnerOnly(st, path), "verify owner-only access");
}

}  // namespace ombrel::base
