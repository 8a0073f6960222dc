#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "base/errors/log.h"
#include "base/text/quote.h"
// Last: its macros (min, max) would break the headers above. For LockDisplay, the display lock
// the call that met a break holds.
#include <X11/Xlibint.h>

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

namespace {

// The connections that broke. A display's address may be reused by a later connection, so an
// entry goes when its connection is closed or another opens at that address.
struct LostConnections {
  std::mutex mu;
  std::set<Display*> lost;

  static LostConnections& Get() {
    static LostConnections l;
    return l;
  }
};

// Called by Xlib on the thread whose request found the connection broken. Returning lets Xlib go
// on to the connection's exit handler (below), which is where the default one ends the process.
int OnIOError(Display* d) {
  base::Logf("[X11] connection lost display={}", base::Quote(DisplayString(d)));
  return 0;
}

// Returns instead of exiting: Xlib has marked the connection broken, so every later call on it
// returns at once without touching the socket.
//
// Xlib expects this handler to end the process, and prepares for that: it takes the connection's
// user lock (XLockDisplay's, so no other thread gets in while the process exits) and releases the
// display lock that the call which met the break still holds. Returning, that call releases the
// display lock again, and the user lock stays with this thread for good: any other thread's next
// call on the connection, closing it included, would wait for ever. Both are given back here as
// they were when the call met the break.
void OnIOErrorExit(Display* d, void*) {
  {
    LostConnections& l = LostConnections::Get();
    std::lock_guard lk(l.mu);
    l.lost.insert(d);
  }
  XUnlockDisplay(d);
  LockDisplay(d);
}

}  // namespace

void InstallXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(&XErrorRegistry::Handle);
    XSetIOErrorHandler(&OnIOError);
  });
}

Display* OpenXDisplay(const char* name) {
  InstallXErrorHandler();
  // A toolkit that opened its own display since (the window's) put its exiting handler in place of
  // ours; ours serves its display too, whose own exit handler still ends the process.
  XSetIOErrorHandler(&OnIOError);
  Display* d = XOpenDisplay(name);
  if (!d) return nullptr;
  XSetIOErrorExitHandler(d, &OnIOErrorExit, nullptr);
  LostConnections& l = LostConnections::Get();
  std::lock_guard lk(l.mu);
  l.lost.erase(d);
  return d;
}

bool XConnectionLost(Display* d) {
  LostConnections& l = LostConnections::Get();
  std::lock_guard lk(l.mu);
  return l.lost.contains(d);
}

void CloseXDisplay(Display* d) {
  if (!d) return;
  XCloseDisplay(d);
  LostConnections& l = LostConnections::Get();
  std::lock_guard lk(l.mu);
  l.lost.erase(d);
}

base::Error XConnectionLostError() {
  static const base::Error err = base::Error::New("the X connection was lost");
  return err;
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

base::Result<Display*> XConnection::Get() {
  if (d_ && !XConnectionLost(d_)) return d_;
  if (d_) base::Logf("[X11] reconnecting display={}", base::Quote(name_.empty() ? "$DISPLAY" : name_));
  Close();
  d_ = OpenXDisplay(name_.empty() ? nullptr : name_.c_str());
  if (!d_) {
    const char* shown = name_.empty() ? XDisplayName(nullptr) : name_.c_str();
    return base::Failf("cannot open the X display {}", base::Quote(shown ? shown : ""));
  }
  ++opened_;
  return d_;
}

}  // namespace ombrel::platform
