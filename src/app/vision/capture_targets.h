// The windows a vision feature can tie a capture to: visible, titled top-level windows of other
// processes, with each one's process, executable and rectangle, sorted by title. Enumerated
// afresh on every call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/records/geometry.h"
#include "platform/desktop/x11_windows.h"

namespace ombrel::app {
struct Profile;
}

namespace ombrel::app {

struct captureWindowTarget {
  std::string ID;           // the window ID in decimal
  std::string Title;        // trimmed, never empty
  std::string ProcessName;  // the executable's file name, or "pid-<pid>"
  std::string ExePath;      // empty when it cannot be read
  engine::Rect Bounds;
  uint64_t HWND = 0;
};

// self_pid: the windows of this process are never listed.
base::Result<std::vector<captureWindowTarget>> listCaptureWindowTargets(platform::DesktopWindows& windows,
                                                                        uint32_t self_pid,
                                                                        const std::string& proc_root = "/proc");

// Whether one of the profile's linked executables matches the window's process name, title or
// executable path.
bool captureWindowTargetMatchesProfile(const captureWindowTarget& target, const Profile& profile);

// The listing as services hold it, enumerated afresh on every call (replaceable in tests).
using CaptureWindowLister = std::function<base::Result<std::vector<captureWindowTarget>>()>;

}  // namespace ombrel::app
