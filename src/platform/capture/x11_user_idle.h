// The user's idle time from the X screensaver extension: the server counts the time since the
// last keyboard or mouse input itself, so no tick arithmetic (and no tick wrap) is involved.
#pragma once

#include <chrono>
#include <memory>

#include "base/errors/error.h"

namespace ombrel::platform::capture {

class X11IdleClock {
 public:
  virtual ~X11IdleClock() = default;
  virtual base::Result<std::chrono::milliseconds> Idle() = 0;
};

// Opens its own connection to the default display; fails without one or without the extension.
base::Result<std::unique_ptr<X11IdleClock>> OpenX11IdleClock();

}  // namespace ombrel::platform::capture
