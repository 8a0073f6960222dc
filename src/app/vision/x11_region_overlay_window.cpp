// The main window as the region overlay on X11. The window shell's window is found, not made:
// a top-level window of this process (its _NET_WM_PID) with no owner (WM_TRANSIENT_FOR) and a
// title, "Ombrel" preferred. While it is the overlay it is withdrawn from the window manager
// and made override-redirect, so it lies exactly over the rectangle and above managed windows;
// Restore gives it back to the window manager with its rectangle, its _NET_WM_STATE (maximised,
// above) and its mapping, and gives the input focus back.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "app/vision/region_overlay_window.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::app {

namespace {

struct overlaySnapshot {
  Window window = 0;
  Window focus = 0;  // 0: none to give back
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool overrideRedirect = false;
  bool visible = false;
  std::vector<Atom> state;  // _NET_WM_STATE
  XSizeHints hints{};       // WM_NORMAL_HINTS (its minimum and maximum sizes among them)
};

class x11RegionOverlayWindow final : public regionOverlayWindow {
 public:
  x11RegionOverlayWindow(std::string display, uint32_t pid, RegionOverlayMinSizeHook liftMinSize)
      : name_(std::move(display)), pid_(pid), liftMinSize_(std::move(liftMinSize)) {}
  ~x11RegionOverlayWindow() override {
    platform::CloseXDisplay(d_);
  }

  base::Error Begin(const base::Context&) override {
    std::lock_guard lk(mu_);
    if (snapshot_) return base::Error::New("desktop region overlay is already open");
    if (base::Error err = connect()) return err;
    auto found = findOmbrelMainWindow();
    if (!found) return found.error();
    overlaySnapshot s;
    s.window = *found;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, s.window, &a)) return base::Error::New("read Ombrel window bounds failed");
    Window child = 0;
    if (!XTranslateCoordinates(d_, s.window, DefaultRootWindow(d_), 0, 0, &s.x, &s.y, &child)) {
      return base::Error::New("read Ombrel window bounds failed");
    }
    s.width = static_cast<unsigned>(a.width);
    s.height = static_cast<unsigned>(a.height);
    s.overrideRedirect = a.override_redirect != 0;
    s.visible = a.map_state != IsUnmapped;
    s.state = atoms(s.window, atom("_NET_WM_STATE"));
    long supplied = 0;
    if (!XGetWMNormalHints(d_, s.window, &s.hints, &supplied)) s.hints = XSizeHints{};
    int revert = 0;
    XGetInputFocus(d_, &s.focus, &revert);
    if (s.focus == PointerRoot || s.focus == None) s.focus = 0;
    // Withdrawn, so a window manager lets go of it (and of its frame) before it moves.
    if (s.visible) XWithdrawWindow(d_, s.window, DefaultScreen(d_));
    XSync(d_, False);
    snapshot_ = std::move(s);
    if (liftMinSize_) liftMinSize_(true);
    return {};
  }

  base::Error Position(const base::Context&, const engine::Rect& r) override {
    std::lock_guard lk(mu_);
    if (!snapshot_) return base::Error::New("desktop region overlay is not prepared");
    const Window w = snapshot_->window;
    XUnmapWindow(d_, w);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(d_, w, CWOverrideRedirect, &attrs);
    // Without its maximised state, from the saved state each time.
    std::vector<Atom> state = snapshot_->state;
    const Atom vert = atom("_NET_WM_STATE_MAXIMIZED_VERT"), horz = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    std::erase_if(state, [&](Atom a) { return a == vert || a == horz; });
    setAtoms(w, atom("_NET_WM_STATE"), state);
    XMoveResizeWindow(d_, w, static_cast<int>(r.X), static_cast<int>(r.Y),
                      static_cast<unsigned>(std::max<int64_t>(1, r.Width)),
                      static_cast<unsigned>(std::max<int64_t>(1, r.Height)));
    XSync(d_, False);
    if (!exists(w)) return base::Error::New("position Ombrel overlay window failed");
    return {};
  }

  base::Error Show(const base::Context&) override {
    std::lock_guard lk(mu_);
    if (!snapshot_) return base::Error::New("desktop region overlay is not prepared");
    const Window w = snapshot_->window;
    XMapRaised(d_, w);
    XSync(d_, False);
    if (!exists(w)) return base::Error::New("show Ombrel overlay window failed");
    // An override-redirect window is viewable once the server has mapped it; the focus goes to
    // it so the page's keys (Escape, Enter) reach it.
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
    return {};
  }

  base::Error Restore(const base::Context&) override {
    std::lock_guard lk(mu_);
    if (!snapshot_) return {};
    // From here on the overlay counts as closed, whatever fails below.
    const overlaySnapshot s = std::move(*snapshot_);
    snapshot_.reset();
    XUnmapWindow(d_, s.window);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = s.overrideRedirect ? True : False;
    XChangeWindowAttributes(d_, s.window, CWOverrideRedirect, &attrs);
    setAtoms(s.window, atom("_NET_WM_STATE"), s.state);
    // The window's own hints, with its rectangle asked for as the user's.
    XSizeHints hints = s.hints;
    hints.flags |= USPosition | USSize;
    hints.x = s.x;
    hints.y = s.y;
    hints.width = static_cast<int>(s.width);
    hints.height = static_cast<int>(s.height);
    XSetWMNormalHints(d_, s.window, &hints);
    XMoveResizeWindow(d_, s.window, s.x, s.y, s.width, s.height);
    XSync(d_, False);
    // Back at its own size, so its minimum can hold again.
    if (liftMinSize_) liftMinSize_(false);
    if (!exists(s.window)) return base::Error::New("restore Ombrel window bounds failed");
    if (s.visible) XMapWindow(d_, s.window);
    XSync(d_, False);
    if (s.focus != 0 && viewable(s.focus)) XSetInputFocus(d_, s.focus, RevertToParent, CurrentTime);
    XSync(d_, False);
    return {};
  }

 private:
  base::Error connect() {
    if (d_ && !platform::XConnectionLost(d_)) return {};
    platform::CloseXDisplay(d_);
    // A window can vanish between two requests; the checks below notice it.
    d_ = platform::OpenXDisplay(name_.empty() ? nullptr : name_.c_str());
    if (!d_) return base::Error::New("find Ombrel window: cannot open the X display");
    return {};
  }

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  std::vector<Atom> atoms(Window w, Atom prop) {
    std::vector<Atom> out;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, prop, 0, 1024, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data) {
      if (format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        out.assign(v, v + n);
      }
      XFree(data);
    }
    return out;
  }

  void setAtoms(Window w, Atom prop, const std::vector<Atom>& list) {
    std::vector<unsigned long> v(list.begin(), list.end());
    XChangeProperty(d_, w, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(v.data()),
                    static_cast<int>(v.size()));
  }

  bool exists(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) != 0;
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
  }

  std::optional<uint32_t> windowPID(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<uint32_t> pid;
    if (XGetWindowProperty(d_, w, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      if (format == 32 && n == 1) pid = static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }

  std::string title(Window w) {
    std::string out;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type, &format, &n,
                           &after, &data) == Success &&
        data) {
      if (format == 8) out.assign(reinterpret_cast<const char*>(data), n);
      XFree(data);
    }
    if (out.empty()) {
      char* name = nullptr;
      if (XFetchName(d_, w, &name) && name) {
        out = name;
        XFree(name);
      }
    }
    return std::string(base::TrimUnicodeSpace(out));
  }

  std::vector<Window> children(Window w) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(d_, w, &root, &parent, &kids, &n) && kids) {
      out.assign(kids, kids + n);
      XFree(kids);
    }
    return out;
  }

  // Top to bottom; a window manager's frame stands for the client window inside it.
  base::Result<Window> findOmbrelMainWindow() {
    std::vector<Window> tops = children(DefaultRootWindow(d_));
    std::reverse(tops.begin(), tops.end());
    std::optional<Window> fallback;
    for (Window top : tops) {
      std::vector<Window> candidates{top};
      if (!windowPID(top)) candidates = children(top);
      for (Window w : candidates) {
        if (windowPID(w) != pid_) continue;
        XWindowAttributes a{};
        // Override-redirect windows (the working indicator, the region selector) are not the
        // shell's window.
        if (!XGetWindowAttributes(d_, w, &a) || a.override_redirect) continue;
        Window owner = 0;
        if (XGetTransientForHint(d_, w, &owner) && owner != 0) continue;
        const std::string t = title(w);
        if (t.empty()) continue;
        if (!fallback) fallback = w;
        if (base::ToLowerASCII(t) == "ombrel") return w;
      }
    }
    if (fallback) return *fallback;
    return base::Failf("Ombrel window was not found");
  }

  std::mutex mu_;  // guards the snapshot and the connection
  const std::string name_;
  const uint32_t pid_;
  const RegionOverlayMinSizeHook liftMinSize_;
  Display* d_ = nullptr;
  std::optional<overlaySnapshot> snapshot_;
};

}  // namespace

std::shared_ptr<regionOverlayWindow> NewX11RegionOverlayWindow(std::string display, uint32_t pid,
                                                               RegionOverlayMinSizeHook liftMinSize) {
  return std::make_shared<x11RegionOverlayWindow>(std::move(display), pid ? pid : static_cast<uint32_t>(::getpid()),
                                                  std::move(liftMinSize));
}

}  // namespace ombrel::app
