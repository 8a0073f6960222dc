#include "platform/capture/x11_user_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace ombrel::platform::capture {
namespace {

class xssIdleClock final : public X11IdleClock {
 public:
  explicit xssIdleClock(Display* d) : display_(d), info_(XScreenSaverAllocInfo()) {}
  ~xssIdleClock() override {
    if (info_) XFree(info_);
    XCloseDisplay(display_);
  }

  base::Result<std::chrono::milliseconds> Idle() override {
    std::lock_guard lk(mu_);
    if (!info_) return base::Failf("XScreenSaverQueryInfo: out of memory");
    if (!XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_)) {
      return base::Failf("XScreenSaverQueryInfo: request failed");
    }
    return std::chrono::milliseconds(info_->idle);
  }

 private:
  std::mutex mu_;  // one connection, one request at a time
  Display* display_;
  XScreenSaverInfo* info_;
};

}  // namespace

base::Result<std::unique_ptr<X11IdleClock>> OpenX11IdleClock() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return base::Failf("open display: no X display available");
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
    XCloseDisplay(d);
    return base::Failf("open display: the screensaver extension is missing");
  }
  return std::unique_ptr<X11IdleClock>(new xssIdleClock(d));
}

}  // namespace ombrel::platform::capture
