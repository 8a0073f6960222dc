// The cross-process lock of a store that rewrites a whole file: flock(2) on "<file>.lock"
// beside it, held around each read-modify-write so that two programs pointed at one folder
// (the application and the developer tool, or several tools) never lose each other's changes.
// The lock file stays in place after use: removing it would let a waiter lock an unlinked file
// while a newcomer locks a fresh one. A holder that dies lets the lock go with its descriptor.
//
// A file stamp tells whether the file changed since this process last read or wrote it, so a
// store that keeps the file's content in memory knows to read it again under the lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

class StoreFileLock {
 public:
  StoreFileLock() = default;
  explicit StoreFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// The path of the lock file of file: its name with ".lock" appended.
std::filesystem::path StoreLockPath(const std::filesystem::path& file);

// Waits for the exclusive lock of file, creating its folder (0700) and the lock file (0600)
// when missing.
base::Result<StoreFileLock> LockStoreFile(const std::filesystem::path& file);
// The same, giving up with the context's end reason when it ends first: for holders that may
// keep the lock for minutes (a model's download and install), so a waiter stays cancellable.
base::Result<StoreFileLock> LockStoreFile(const std::filesystem::path& file, const base::Context& ctx);

// The lock only when it is free at once: a lock that holds nothing (held() false) when another
// has it.
base::Result<StoreFileLock> TryLockStoreFile(const std::filesystem::path& file);

// The same two for root/file, where file is relative: its folders are entered (and created) from
// root without following a link, and a link on the way is refused (open_below.h).
base::Result<StoreFileLock> LockStoreFileBelow(const std::filesystem::path& root, const std::filesystem::path& file,
                                               const base::Context& ctx);
base::Result<StoreFileLock> TryLockStoreFileBelow(const std::filesystem::path& root, const std::filesystem::path& file);

// What identifies one version of a file on disk: an atomic replacement gives a new inode, an
// in-place write a new size or modification time.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of file now; a missing file gives a stamp with exists false.
base::Result<FileStamp> StampFile(const std::filesystem::path& file);

}  // namespace ombrel::platform
