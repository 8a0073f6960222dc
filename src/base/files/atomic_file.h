// Atomic replacement of files: readers see the old content or the new, never a torn mix, and a
// failed write leaves the old file as it was. The new content goes to a temporary file beside the
// destination (".ombrel-config-" and a random suffix), which is flushed to disk, closed and then
// renamed over the destination; the folder is flushed last so the rename itself survives a crash.
//
// Owner-only protection: folders 0700 and files 0600, owned by the current user, checked after
// they are set up so a write never silently lands in a folder others can read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::base {

inline constexpr std::string_view kAtomicTempPrefix = ".ombrel-config-";

// The steps of a write, in order, as seen by AtomicWriteOptions::before_step.
enum class AtomicWriteStep {
  kCreateFolder,
  kCreateTemp,
  kWrite,
  kSync,
  kClose,
  kVerify,  // owner-only writes only
  kRename,
  kSyncFolder,
};

struct AtomicWriteOptions {
  // Permission bits of the file, applied exactly (the umask does not narrow them).
  uint32_t mode = 0644;
  // Permission bits of the folders the write creates (existing folders keep theirs).
  uint32_t folder_mode = 0755;
  // Folders created 0700, the destination folder tightened to 0700, the file written 0600 (mode
  // is ignored); both verified to belong to the current user with no group or other access.
  bool owner_only = false;
  // Name prefix of the temporary file beside the destination.
  std::string_view temp_prefix = kAtomicTempPrefix;
  // Names the file in error messages: "config" gives "create config directory: …", "replace
  // config file: …". With a kind the messages carry no "write <path>: " prefix: such callers
  // name the file themselves.
  std::string_view kind;
  // The replace step, temporary file to destination; rename(2) when empty.
  std::function<Error(const std::filesystem::path& from, const std::filesystem::path& to)> replace;
  // When false, a failed folder flush after the replace is not reported: the new content is in
  // place either way.
  bool report_folder_sync = true;
  // For tests: called before each step; an error it returns fails the write at that step.
  std::function<Error(AtomicWriteStep)> before_step;
};

// Creates the destination folder when missing (folder_mode, or 0700 for owner-only) and replaces
// path with bytes. The temporary file's name is the prefix and a random decimal number. On failure no temporary file is left behind and the old file is untouched.
Error WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                      const AtomicWriteOptions& options = {});
// WriteFileAtomic with owner_only set.
Error WriteFileAtomicOwnerOnly(const std::filesystem::path& path, std::string_view bytes);

// Creates dir (and missing parents) 0700, or tightens an existing one to 0700, then verifies
// that it is a folder owned by the current user with no group or other access.
Error EnsureOwnerOnlyDir(const std::filesystem::path& dir);

// Checks that path is owned by the current user and grants nothing to group or others.
Error VerifyOwnerOnly(const std::filesystem::path& path);

// Flushes a folder's entries (a rename or removal in it) to disk.
Error SyncFolder(const std::filesystem::path& dir);

// Removes the temporary files of this writer (the default prefix) that no live writer holds,
// in root and the folders below it down to max_depth: what a killed process left. Best effort.
void RemoveStaleAtomicTemps(const std::filesystem::path& root, int max_depth);

// Waits for the atomic writes in progress to end and holds every later one back for good: for a
// process about to exit on a signal, so that it leaves no temporary file behind.
void StopAtomicWritesForExit();

}  // namespace ombrel::base
