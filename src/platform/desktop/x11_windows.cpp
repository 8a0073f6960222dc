#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

#include "platform/desktop/x11_windows.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::platform {

namespace {

class X11DesktopWindows final : public DesktopWindows {
 public:
  explicit X11DesktopWindows(Display* d) : d_(d) {
    root_ = DefaultRootWindow(d_);
    active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    clients_ = XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False);
    name_ = XInternAtom(d_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    pid_ = XInternAtom(d_, "_NET_WM_PID", False);
    state_ = XInternAtom(d_, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(d_, "_NET_WM_STATE_HIDDEN", False);
  }
  ~X11DesktopWindows() override { CloseXDisplay(d_); }

  base::Result<std::optional<DesktopWindow>> Active() override {
    std::lock_guard lk(mu_);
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
    if (w == 0 || w == root_) return std::optional<DesktopWindow>();
    return std::optional<DesktopWindow>(Describe(w));
  }

  base::Result<std::vector<DesktopWindow>> List() override {
    std::lock_guard lk(mu_);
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
  }

 private:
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
      out.visible = attr.map_state == IsViewable || out.minimised;
    }
    return out;
  }

  std::mutex mu_;
  Display* d_;
  Window root_;
  Atom active_, clients_, name_, utf8_, pid_, state_, hidden_;
};

}  // namespace

base::Result<std::unique_ptr<DesktopWindows>> DesktopWindows::Open(const std::string& name) {
  // A window can vanish between listing and reading it: the process's handler notes it.
  Display* d = OpenXDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) return base::Failf("cannot open the X display");
  return std::unique_ptr<DesktopWindows>(new X11DesktopWindows(d));
}

}  // namespace ombrel::platform

