#include "platform/overlay/overlay_monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace ombrel::platform::overlay {
namespace {

int64_t overlapArea(const OverlayRect& a, const OverlayRect& b) {
  const int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::vector<OverlayMonitor> listMonitors(Display* dpy) {
  std::vector<OverlayMonitor> out;
  int event = 0, error = 0;
  if (!XRRQueryExtension(dpy, &event, &error)) return out;
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
  if (!info) return out;
  for (int i = 0; i < n; ++i) {
    const XRRMonitorInfo& m = info[i];
    out.push_back({{m.x, m.y, int64_t{m.x} + m.width, int64_t{m.y} + m.height}, m.primary != 0});
  }
  XRRFreeMonitors(info);
  return out;
}

OverlayRect pickMonitor(const std::vector<OverlayMonitor>& monitors,
                        const std::optional<OverlayRect>& focus, const OverlayRect& screen) {
  if (monitors.empty()) return screen;
  if (focus) {
    const OverlayMonitor* best = nullptr;
    int64_t bestArea = 0;
    for (const OverlayMonitor& m : monitors) {
      const int64_t area = overlapArea(m.rect, *focus);
      if (area > bestArea) {
        best = &m;
        bestArea = area;
      }
    }
    if (best) return best->rect;
  }
  for (const OverlayMonitor& m : monitors) {
    if (m.primary) return m.rect;
  }
  return monitors.front().rect;
}

OverlayRect workArea(Display* dpy, const OverlayRect& monitor) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom workarea = XInternAtom(dpy, "_NET_WORKAREA", True);
  if (workarea == None ||
      XGetWindowProperty(dpy, DefaultRootWindow(dpy), workarea, 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success ||
      !data || format != 32 || count < 4) {
    if (data) XFree(data);
    return monitor;
  }
  const long* v = reinterpret_cast<const long*>(data);  // format 32 arrives as longs
  const OverlayRect desktop{v[0], v[1], int64_t{v[0]} + v[2], int64_t{v[1]} + v[3]};
  XFree(data);
  const OverlayRect area{std::max(monitor.left, desktop.left), std::max(monitor.top, desktop.top),
                         std::min(monitor.right, desktop.right), std::min(monitor.bottom, desktop.bottom)};
  if (area.right <= area.left || area.bottom <= area.top) return monitor;
  return area;
}

}  // namespace ombrel::platform::overlay
