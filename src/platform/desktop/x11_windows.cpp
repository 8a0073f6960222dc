#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

#include "platform/desktop/x11_windows.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::platform {

namespace {

class X11DesktopWindows final : public DesktopWindows {
 public:
  explicit X11DesktopWindows(std::string name) : conn_(std::move(name)) {}

  base::Error Open() {
    std::lock_guard lk(mu_);
    TRY(Connect());
    return base::Error();
  }

  base::Result<std::optional<DesktopWindow>> Active() override {
    std::lock_guard lk(mu_);
    return Retried<std::optional<DesktopWindow>>("read the active window", [this] {
      Window w = 0;
      auto ids = WindowProperty(root_, active_);
      if (!ids.empty()) {
        w = ids.front();
      } else {
        int revert = 0;
        XGetInputFocus(d_, &w, &revert);
        if (w == PointerRoot) w = 0;
        w = TopLevelOf(w);
      }
      std::optional<DesktopWindow> out;
      if (w != 0 && w != root_) out = Describe(w);
      return out;
    });
  }

  base::Result<std::vector<DesktopWindow>> List() override {
    std::lock_guard lk(mu_);
    return Retried<std::vector<DesktopWindow>>("list the windows", [this] {
      std::vector<Window> ids = WindowProperty(root_, clients_);
      if (ids.empty()) {
        Window root_ret = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d_, root_, &root_ret, &parent, &children, &n)) {
          ids.assign(children, children + n);
          if (children) XFree(children);
        }
      }
      std::vector<DesktopWindow> out;
      for (Window w : ids) out.push_back(Describe(w));
      return out;
    });
  }

 private:
  // The live connection; atoms are asked for again on each new one (a new server may number
  // them differently).
  base::Result<Display*> Connect() {
    const int before = conn_.Opened();
    d_ = TRY(conn_.Get());
    if (conn_.Opened() != before) {
      root_ = DefaultRootWindow(d_);
      active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
      clients_ = XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False);
      name_ = XInternAtom(d_, "_NET_WM_NAME", False);
      utf8_ = XInternAtom(d_, "UTF8_STRING", False);
      pid_ = XInternAtom(d_, "_NET_WM_PID", False);
      state_ = XInternAtom(d_, "_NET_WM_STATE", False);
      hidden_ = XInternAtom(d_, "_NET_WM_STATE_HIDDEN", False);
      wm_state_ = XInternAtom(d_, "WM_STATE", False);
    }
    return d_;
  }

  // `read` on the live connection. What was read on a broken one is not the desktop: a
  // connection found lost (the server restarted since the last call) is opened again and the
  // read made once more before the loss is reported (mu_ held).
  template <typename T, typename F>
  base::Result<T> Retried(const std::string& step, F read) {
    base::Error lost;
    for (int attempt = 0; attempt < 2; ++attempt) {
      TRY(Connect());
      T out = read();
      lost = conn_.LostError(step);
      if (!lost) return out;
    }
    return base::Fail(lost);
  }

  std::vector<Window> WindowProperty(Window w, Atom prop) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> out;
    if (XGetWindowProperty(d_, w, prop, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        auto* v = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i) {
          if (v[i]) out.push_back(v[i]);
        }
      }
      XFree(data);
    }
    return out;
  }

  std::string TextProperty(Window w, Atom prop, Atom type_wanted) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, prop, 0, 1024, False, type_wanted, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      if (format == 8) out.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return out;
  }

  uint32_t Cardinal(Window w, Atom prop) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    uint32_t out = 0;
    if (XGetWindowProperty(d_, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      if (format == 32 && n == 1) out = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return out;
  }

  Window TopLevelOf(Window w) {
    while (w != 0 && w != root_) {
      Window root_ret = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, w, &root_ret, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == root_) return w;
      w = parent;
    }
    return w;
  }

  DesktopWindow Describe(Window w) {
    DesktopWindow out;
    out.id = w;
    out.title = TextProperty(w, name_, utf8_);
    if (out.title.empty()) out.title = TextProperty(w, XA_WM_NAME, XA_STRING);
    out.pid = Cardinal(w, pid_);
    XWindowAttributes attr{};
    if (XGetWindowAttributes(d_, w, &attr)) {
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child);
      out.x = x;
      out.y = y;
      out.width = attr.width;
      out.height = attr.height;
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d_, w, state_, 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                             &data) == Success &&
          data) {
        auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i) out.minimised = out.minimised || atoms[i] == hidden_;
        XFree(data);
      }
      data = nullptr;
      // Iconified, as the window manager records it for the client (ICCCM).
      if (XGetWindowProperty(d_, w, wm_state_, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
              Success &&
          data) {
        if (format == 32 && n >= 1) out.minimised = out.minimised || reinterpret_cast<unsigned long*>(data)[0] == IconicState;
        XFree(data);
      }
      out.visible = attr.map_state == IsViewable || out.minimised;
    }
    return out;
  }

  std::mutex mu_;  // one connection, one request at a time
  XConnection conn_;
  Display* d_ = nullptr;  // conn_'s current connection, set by Connect
  Window root_ = 0;
  Atom active_ = 0, clients_ = 0, name_ = 0, utf8_ = 0, pid_ = 0, state_ = 0, hidden_ = 0, wm_state_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<DesktopWindows>> DesktopWindows::Open(const std::string& name) {
  // A window can vanish between listing and reading it: the process's handler notes it.
  auto windows = std::make_unique<X11DesktopWindows>(name);
  TRY(windows->Open());
  return std::unique_ptr<DesktopWindows>(std::move(windows));
}

}  // namespace ombrel::platform

