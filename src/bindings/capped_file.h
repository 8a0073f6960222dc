// Reading a binding file of a user's choosing with a size cap, so that a file that grows after
// its size was checked (or a device that never ends) cannot be read without bound.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace ombrel::bindings {

// At most limit + 1 bytes of the file: more than limit bytes back means the file is too large.
// Failures carry the system's text ("No such file or directory").
base::Result<std::string> readCappedFile(const std::string& path, size_t limit);

// A file whose size is checked before it is read: "stat file: %w", "file too large (%d bytes >
// %d max)", "read file: %w".
base::Result<std::string> readSizeLimitedFile(const std::string& path, size_t limit);

}  // namespace ombrel::bindings
