// The write side of a store's size bound: content its reader would refuse as too large is
// refused before anything is written, so a store never grows into a file that reads as damaged
// at the next start, and what is on disk stays as it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/error.h"
#include "base/files/read_file.h"

namespace ombrel::base {

// "file too large (%d bytes > %d max)" (a FileTooLargeError) when bytes exceed limit, the same
// limit the store's reader passes to ReadUserFile.
Error CheckStoredFileSize(std::string_view bytes, uint64_t limit = kStoredFileLimit);

}  // namespace ombrel::base
