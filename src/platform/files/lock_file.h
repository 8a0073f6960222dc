// A lock between processes of one user, held as a lock file that exists while it is held.
//
// The file is created exclusively and held with flock(2) for as long as it exists. A lock file
// that nobody holds (its holder crashed) and whose modification time is older than the stale
// age is taken over; deciding that needs the flock on the file, so when several waiters find
// the same stale file exactly one of them removes it, and a live holder is never robbed
// whatever the file's age. A file that nobody holds but is younger than the stale age makes
// waiters wait until their deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/time/clock.h"
#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

struct LockFileOptions {
  // Waiting and ages are measured on this clock; SystemClock() when null.
  base::Clock* clock = nullptr;
  std::chrono::nanoseconds wait = std::chrono::seconds(5);
  std::chrono::nanoseconds stale_after = std::chrono::seconds(60);
  std::chrono::nanoseconds poll = std::chrono::milliseconds(5);
};

// The wait for the lock reached its deadline.
const base::Error& LockFileTimedOut();  // "timed out waiting for lock file"

class LockFileHold {
 public:
  LockFileHold(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  // Releases the lock if Release was not called; errors are dropped.
  ~LockFileHold();
  LockFileHold(const LockFileHold&) = delete;
  LockFileHold& operator=(const LockFileHold&) = delete;

  // Removes the lock file (a missing one is no error), then lets the lock go.
  base::Error Release();

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Creates path exclusively (mode 0600) and holds it. Fails with LockFileTimedOut() when the
// lock is still held at the deadline, or with the system error of the creation.
base::Result<std::unique_ptr<LockFileHold>> AcquireLockFile(const std::filesystem::path& path,
                                                            const LockFileOptions& options = {});

}  // namespace ombrel::platform
