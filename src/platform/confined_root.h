// A folder opened as a confined root: every lookup below it is resolved inside it and cannot
// leave it through symbolic links or "..". Uses openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk of O_NOFOLLOW opens one component at
// a time.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

// What an entry is, read without following a link at the entry itself.
enum class EntryKind { kMissing, kDirectory, kRegular, kSymlink, kOther };

class ConfinedRoot {
 public:
  // The folder itself must not be a symbolic link.
  static base::Result<ConfinedRoot> Open(const std::string& path);

  const std::string& path() const { return path_; }

  // The entry at a "/"-separated relative path of plain components (no "", "." or ".."). A
  // link on the way, or one swapped in while looking, reads as kSymlink; an absent entry (or
  // an absent folder on the way) as kMissing.
  base::Result<EntryKind> Lstat(std::string_view relative) const;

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
