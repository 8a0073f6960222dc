// Errors from failed system calls: "what: <strerror text>".
#pragma once

#include <string_view>
#include <system_error>

#include "base/errors/error.h"

namespace ombrel::platform {

inline base::Error ErrnoError(std::string_view what, int err) {
  return base::Error::New(fmt::format("{}: {}", what, std::generic_category().message(err)));
}

}  // namespace ombrel::platform
