// Top-level windows of the X display as a window manager publishes them (EWMH): the active
// window, the client list in stacking order, each window's title, owning process and
// rectangle. Without a window manager, the input focus and the root's children stand in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

struct DesktopWindow {
  uint64_t id = 0;
  std::string title;
  uint32_t pid = 0;  // 0 when the window does not say
  int64_t x = 0, y = 0, width = 0, height = 0;
  bool visible = false;    // mapped, or minimised (still a window of the desktop)
  bool minimised = false;
};

class DesktopWindows {
 public:
  // The display in $DISPLAY (or display_name). One connection, used under a lock.
  static base::Result<std::unique_ptr<DesktopWindows>> Open(const std::string& display_name = "");
  virtual ~DesktopWindows() = default;
  // nullopt when no window is active.
  virtual base::Result<std::optional<DesktopWindow>> Active() = 0;
  // Top-level windows, bottom to top.
  virtual base::Result<std::vector<DesktopWindow>> List() = 0;
};

}  // namespace ombrel::platform
