// Where on the desktop the working indicator may sit: the monitors (RandR), the one that holds
// the foreground window, and its work area (the part the desktop's panels leave free).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace ombrel::platform::overlay {

struct OverlayRect {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const OverlayRect&, const OverlayRect&) = default;
};

struct OverlayMonitor {
  OverlayRect rect;
  bool primary = false;
};

// The active monitors; empty when RandR cannot say.
std::vector<OverlayMonitor> listMonitors(Display* dpy);

// The monitor holding most of the focused window, else the primary one, else the first, else
// the whole screen.
OverlayRect pickMonitor(const std::vector<OverlayMonitor>& monitors,
                        const std::optional<OverlayRect>& focus, const OverlayRect& screen);

// The monitor's part of the desktop's work area (_NET_WORKAREA), else the monitor itself.
OverlayRect workArea(Display* dpy, const OverlayRect& monitor);

}  // namespace ombrel::platform::overlay
