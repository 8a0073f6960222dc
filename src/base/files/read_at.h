// Reading a stretch of a file at an offset: pread(2) may read less than asked or be interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors/error.h"

namespace ombrel::base {

// n bytes of fd from offset at, the descriptor's own offset untouched; again after EINTR and
// after a short read. Errors: the read's strerror text, or "unexpected EOF" when the file ends
// first. Callers add which file and what they were reading.
Result<std::string> ReadExactAt(int fd, uint64_t at, size_t n);

}  // namespace ombrel::base
