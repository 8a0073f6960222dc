// Who a running process is, from /proc: its parent, its executable, its user (the real uid),
// whether it runs elevated (effective uid 0) and its login session; and a handle on it (a
// pidfd) that says when it has exited. Stands in for process snapshots, image paths and
// access tokens.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

struct ProcessCredentials {
  uid_t real_uid = 0;
  uid_t effective_uid = 0;
  // The login session ("/proc/PID/sessionid"; 4294967295 where none was ever set).
  uint64_t login_session = 0;

  bool elevated() const { return effective_uid == 0; }
};

// A missing process: test with base::Is.
const base::Error& ProcessNotFound();

class ProcessInspector {
 public:
  // proc_root is "/proc" except in tests, which lay out a tree of their own.
  explicit ProcessInspector(std::filesystem::path proc_root = "/proc");

  base::Result<int64_t> ParentPID(int64_t pid) const;
  base::Result<ProcessCredentials> Credentials(int64_t pid) const;
  // The executable's absolute path, without the " (deleted)" the kernel adds for a replaced
  // file. A process started from a sealed in-memory copy named after a file answers for that
  // file while it holds the very bytes that run (SealedImagePath).
  base::Result<std::string> ImagePath(int64_t pid) const;
  // Its environment as it started, "NAME=value" entries (another user's needs root).
  base::Result<std::vector<std::string>> Environment(int64_t pid) const;

 private:
  base::Result<std::string> ReadProcFile(int64_t pid, std::string_view name) const;
  std::filesystem::path root_;
};

// The file a sealed copy stands for: exe_link is what the exe link reads ("/memfd:<path>
// (deleted)"), image a path that opens the running image. An error when the copy names no
// absolute path or the file there is not byte for byte the image.
base::Result<std::string> SealedImagePath(std::string_view exe_link, const std::filesystem::path& image);

// A handle on a live process (pidfd_open); it stays bound to that process, never to a later one
// with the same id.
base::Result<UniqueFd> OpenProcessHandle(int64_t pid);
// Whether the process behind the handle has exited (it may not have been reaped yet).
base::Result<bool> ProcessHasExited(const UniqueFd& handle);
// The id of the process behind a handle (from /proc/self/fdinfo).
base::Result<int64_t> ProcessHandleID(const UniqueFd& handle);

}  // namespace ombrel::platform
