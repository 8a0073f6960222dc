// Reading a user's text binding file line by line, each line at most 65,536 bytes, so that a
// file without line breaks cannot be read without bound.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::bindings {

inline constexpr size_t kMaxLineBytes = 65536;

// Calls each with every line, "\r\n" or "\n" removed; stops at the first error it returns.
// Fails with "open file: %w" when the file cannot be opened or is not a regular file (a FIFO or
// a device would block or never end), and with the reader's own error
// (a read error, or "line too long (more than 65536 bytes)") without a prefix.
base::Error forEachLine(const std::string& path,
                        const std::function<base::Error(std::string_view line)>& each);

}  // namespace ombrel::bindings
