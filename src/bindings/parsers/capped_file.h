// Reading a binding file of a user's choosing through the one reader of user files (regular
// files only, bounded), with the error texts the binding readers give.
#pragma once

#include <cstddef>
#include <string>

#include "base/errors/error.h"

namespace ombrel::bindings {

// At most limit bytes of the file. Failures carry the system's text alone ("No such file or
// directory"), "not a regular file" or "file too large (%d bytes > %d max)".
base::Result<std::string> readCappedFile(const std::string& path, size_t limit);

// A file whose size is checked before it is read: "stat file: %w", "file too large (%d bytes >
// %d max)", "read file: %w".
base::Result<std::string> readSizeLimitedFile(const std::string& path, size_t limit);

// The reader's error with the system's text alone in place of the call and the path.
base::Error plainReadError(base::Error err);

}  // namespace ombrel::bindings
