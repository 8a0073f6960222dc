#include "platform/capture/x11_user_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

#include "platform/x11/x11_connection.h"

namespace ombrel::platform::capture {
namespace {

base::Error RequireScreenSaver(Display* d) {
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
    return base::Error::New("open display: the screensaver extension is missing");
  }
  return {};
}

class xssIdleClock final : public X11IdleClock {
 public:
  xssIdleClock() : info_(XScreenSaverAllocInfo()) {}
  ~xssIdleClock() override {
    if (info_) XFree(info_);
  }

  base::Error Open() {
    std::lock_guard lk(mu_);
    auto d = conn_.Get();
    if (!d) return base::Wrap(d.error(), "open display");
    return RequireScreenSaver(*d);
  }

  base::Result<std::chrono::milliseconds> Idle() override {
    std::lock_guard lk(mu_);
    if (!info_) return base::Failf("XScreenSaverQueryInfo: out of memory");
    Display* d = TRY(conn_.Get());
    const bool read = XScreenSaverQueryInfo(d, DefaultRootWindow(d), info_);
    // The next reading opens another connection.
    if (base::Error lost = conn_.LostError("XScreenSaverQueryInfo")) return base::Fail(lost);
    if (!read) return base::Failf("XScreenSaverQueryInfo: request failed");
    return std::chrono::milliseconds(info_->idle);
  }

 private:
  std::mutex mu_;  // one connection, one request at a time
  XConnection conn_;
  XScreenSaverInfo* info_;
};

}  // namespace

base::Result<std::unique_ptr<X11IdleClock>> OpenX11IdleClock() {
  auto clock = std::make_unique<xssIdleClock>();
  TRY(clock->Open());
  return std::unique_ptr<X11IdleClock>(std::move(clock));
}

}  // namespace ombrel::platform::capture
