// Writing a whole buffer to a descriptor: write(2) may write less than asked or be interrupted.
#pragma once

#include <string_view>

namespace ombrel::base {

// All of bytes written to fd, again after EINTR and after a short write: 0, or the errno of the
// write that failed (EIO for a write that made no progress). Callers word their own error.
int WriteAll(int fd, std::string_view bytes);

}  // namespace ombrel::base
