#include "app/vision/x11_cursor.h"

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include "platform/x11/x11_errors.h"

namespace ombrel::app {

namespace {

class x11Cursor {
 public:
  ~x11Cursor() {
    platform::CloseXDisplay(display_);
  }
  std::pair<int64_t, int64_t> Position() {
    std::lock_guard lk(mu_);
    // A connection that broke is opened again for the next reading.
    if (display_ && platform::XConnectionLost(display_)) {
      platform::CloseXDisplay(display_);
      display_ = nullptr;
    }
    if (!display_) display_ = platform::OpenXDisplay(nullptr);
    if (!display_) return {0, 0};
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask)) return {0, 0};
    return {rx, ry};
  }

 private:
  std::mutex mu_;  // one request at a time on the connection
  Display* display_ = nullptr;
};

}  // namespace

std::function<std::pair<int64_t, int64_t>()> NewX11CursorPosition() {
  auto cursor = std::make_shared<x11Cursor>();
  return [cursor] { return cursor->Position(); };
}

}  // namespace ombrel::app
