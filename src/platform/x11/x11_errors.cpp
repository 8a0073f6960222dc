#include "platform/x11/x11_errors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/log.h"

namespace ombrel::platform {

struct XErrorRegistry {
  std::mutex mu;
  std::vector<XErrorTrap*> traps;  // in the order they were opened

  static XErrorRegistry& Get() {
    static XErrorRegistry r;
    return r;
  }

  static int Handle(Display* d, XErrorEvent* e) {
    XErrorRegistry& r = Get();
    {
      std::lock_guard lk(r.mu);
      for (auto it = r.traps.rbegin(); it != r.traps.rend(); ++it) {
        XErrorTrap* t = *it;
        if (t->d_ != d || e->serial < t->first_) continue;
        if (!t->err_) t->err_ = base::Error(std::make_shared<XRequestError>(e->error_code, e->request_code, e->minor_code));
        return 0;
      }
    }
    base::Logf("[X11] unclaimed error {}", XRequestError(e->error_code, e->request_code, e->minor_code).Message());
    return 0;
  }
};

std::string XRequestError::Message() const {
  return fmt::format("X error {} on request {}.{}", code_, major_, minor_);
}

void InstallXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(&XErrorRegistry::Handle); });
}

XErrorTrap::XErrorTrap(Display* d) : d_(d), first_(NextRequest(d)) {
  XErrorRegistry& r = XErrorRegistry::Get();
  std::lock_guard lk(r.mu);
  r.traps.push_back(this);
}

XErrorTrap::~XErrorTrap() {
  // The replies of our requests may still be on their way: they are ours to claim.
  XSync(d_, False);
  XErrorRegistry& r = XErrorRegistry::Get();
  std::lock_guard lk(r.mu);
  r.traps.erase(std::remove(r.traps.begin(), r.traps.end(), this), r.traps.end());
}

base::Error XErrorTrap::Check() {
  XSync(d_, False);
  XErrorRegistry& r = XErrorRegistry::Get();
  std::lock_guard lk(r.mu);
  return std::exchange(err_, base::Error());
}

}  // namespace ombrel::platform
