// Whole-file replacement for the per-user configuration files: a reader finds the old content
// or the new one, never a mixture, and a failed write leaves nothing behind. Folders are created
// 0700, the file is written 0600 through a temporary ".ombrel-config-<number>" beside it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::configfile {

// Moves a finished temporary file over the destination.
using ReplaceFunc =
    std::function<base::Error(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Makes data the whole content of path.
base::Error WriteAtomic(const std::filesystem::path& path, std::string_view data);

// WriteAtomic with the replace step given; a failure before it succeeds removes the temporary
// file and leaves the destination as it was.
base::Error writeAtomicWithReplace(const std::filesystem::path& path, std::string_view data,
                                   const ReplaceFunc& replace);

// Moves from over to, replacing an existing file; the move is made durable by the folder flush
// that follows it in a write.
base::Error replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to disk; file systems that cannot flush a folder count as success.
base::Error syncDirectory(const std::filesystem::path& dir);

}  // namespace ombrel::configfile
