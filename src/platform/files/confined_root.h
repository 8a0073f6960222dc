// A folder opened as a confined root: every lookup below it is resolved inside it and cannot
// leave it through symbolic links or "..". Uses openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk of O_NOFOLLOW opens one component at
// a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

// What an entry is, read without following a link at the entry itself.
enum class EntryKind { kMissing, kDirectory, kRegular, kSymlink, kOther };

struct EntryInfo {
  EntryKind kind = EntryKind::kMissing;
  int64_t size = 0;
  uint64_t device = 0, inode = 0;
};

class ConfinedRoot {
 public:
  // The folder itself must not be a symbolic link.
  static base::Result<ConfinedRoot> Open(const std::string& path);

  const std::string& path() const { return path_; }

  // The entry at a "/"-separated relative path of plain components (no "", "." or ".."). A
  // link on the way, or one swapped in while looking, reads as kSymlink; an absent entry (or
  // an absent folder on the way) as kMissing.
  base::Result<EntryKind> Lstat(std::string_view relative) const;
  // The same, with the size and the file's identity.
  base::Result<EntryInfo> LstatInfo(std::string_view relative) const;
  // The names in a folder ("" for the root itself) in the order the folder gives them, at most
  // max of them (more are not read); "." and ".." left out.
  base::Result<std::vector<std::string>> List(std::string_view relative, size_t max) const;
  // At most max bytes of a regular file (never through a link at the file itself).
  base::Result<std::string> ReadFile(std::string_view relative, size_t max) const;

 private:
  ConfinedRoot(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  // 0, or the errno of the open that failed.
  int OpenParent(std::string_view parent, UniqueFd& out) const;

  std::string path_;
  UniqueFd fd_;
};

// Set by tests to take the per-component walk even where openat2 exists.
void forceConfinedWalkForTesting(bool on);

}  // namespace ombrel::platform
