// One window's image on X11: its off-screen pixmap through the compositing extension (it holds
// the window's pixels even when other windows cover it), the window's visible pixels, or its
// rectangle cut from the root window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/errors/barrier.h"
#include "base/errors/error_mark.h"
#include "platform/capture/x11_raster.h"

namespace ombrel::platform::capture {
namespace {

// The image as a raster of w x h (the image freed), or the error when there is none.
base::Result<Raster> TakeImage(XImage* img, int64_t w, int64_t h, const std::string& what) {
  if (!img) return base::Failf("{}", what);
  Raster out{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0)};
  CopyXImage(*img, out, 0, 0);
  XDestroyImage(img);
  return out;
}

// How long a read waits for a window just shown to draw itself before it is refused.
constexpr auto kDrawnWait = std::chrono::milliseconds(150);

// What a window drew since it was last shown. A window's new pixels at a map, a resize or its
// first redirection are not its own: the server fills its new pixmap from the screen at its
// place (which shows the windows lying there), and a window without a background keeps that
// until it draws. Such a window is read only where it has drawn since.
struct Shown {
  int64_t width = 0, height = 0;
  bool fresh = false;     // some of it is not drawn since
  Damage damage = 0;      // reports its drawing; kept while it is followed, as a new one
                          // reports the whole window at once
  Region drawn = nullptr; // while fresh: what it drew since, window coordinates
  bool settling = false;  // its damage's first report, of the whole window, is still to come
};

class X11WindowCapture final : public WindowCaptureBackend {
 public:
  explicit X11WindowCapture(std::chrono::milliseconds release_after) : release_after_(release_after) {}

  ~X11WindowCapture() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (reaper_.joinable()) reaper_.join();
    Display* d = conn_.Current();
    for (auto& [w, s] : shown_) {
      if (s.drawn) XDestroyRegion(s.drawn);
    }
    if (!d || conn_.Lost()) return;
    XErrorTrap trap(d);
    for (Window w : redirected_) XCompositeUnredirectWindow(d, w, CompositeRedirectAutomatic);
  }

  base::Error Open() {
    std::lock_guard lk(mu_);
    auto d = connection();
    return d ? base::Error() : d.error();
  }

  base::Result<WindowGeometry> Geometry(uint64_t window) override {
    std::lock_guard lk(mu_);
    Display* d = TRY(connection());
    XErrorTrap trap(d);
    XWindowAttributes attr{};
    const bool read = XGetWindowAttributes(d, window, &attr);
    if (base::Error lost = conn_.LostError("read the window's geometry")) return base::Fail(lost);
    if (!read || trap.Check()) return base::Failf("window {} not found", window);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    WindowGeometry g{x, y, attr.width, attr.height, attr.map_state == IsViewable};
    g.minimised = Minimised(d, window);
    if (base::Error lost = conn_.LostError("read the window's geometry")) return base::Fail(lost);
    return g;
  }

  // Only the asked rectangle crosses the connection: a watcher's region is mostly a small part
  // of its window, and the whole window's pixels cost more than the rest of its cycle. A read
  // fails when the server refused any of its requests.
  base::Result<Raster> ReadPart(WindowMethod method, uint64_t window, int64_t w, int64_t h,
                                const CaptureBounds& part) override {
    std::lock_guard lk(mu_);
    releases_.erase(window);  // read again: its reader lets it go again when done
    Display* d = TRY(connection());
    drain(d);
    // A window of an ID gone a moment ago is still followed (and asked to draw), but not read.
    const base::Error gone = goneLately(window);
    auto out = readPart(d, method, window, w, h, part);
    // What a broken connection returned is no picture of the window: the next read reconnects.
    if (base::Error lost = conn_.LostError("read the window")) return base::Fail(lost);
    if (!out) return out;
    // Every event the server sent before the read has arrived with its reply: a window shown
    // anew before the read is seen here.
    // What counts is the window as the read found it: events after the read (their serial is
    // the read's or later) are taken in too, but judge the next read.
    bool own = true;
    drain(d, read_serial_, [&] { own = drawnSince(window, part); });
    if (gone) return base::Fail(gone);
    if (base::Error err = goneLately(window)) return base::Fail(err);
    if (!own) {
      return base::Fail(base::Mark(
          base::Mark(base::Error::Format("window {} has not drawn itself since it was shown", window),
                     ErrWindowNotViewable()),
          ErrWindowNotDrawn()));
    }
    return out;
  }

  // Gives the window its direct drawing path back, `release_after_` from now unless it is read
  // meanwhile: a window asked to draw itself by a read may take longer than the read waits, and a
  // read soon after (the player trying again) then finds it followed and drawn since, where one
  // that started afresh would ask it to draw again and never find it drawn.
  void Release(uint64_t window) override {
    std::lock_guard lk(mu_);
    if (release_after_ <= std::chrono::milliseconds::zero()) {
      releaseNow(window);
      return;
    }
    releases_[window] = std::chrono::steady_clock::now() + release_after_;
    if (!reaper_.joinable()) reaper_ = base::Thread("WindowCapture", [this] { reapReleases(); });
    wake_.notify_all();
  }

 private:
  // Releases each window whose time has come, until the capture goes.
  void reapReleases() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
      if (releases_.empty()) {
        wake_.wait(lk);
        continue;
      }
      auto next = std::ranges::min_element(releases_, {}, [](const auto& r) { return r.second; });
      if (std::chrono::steady_clock::now() < next->second) {
        wake_.wait_until(lk, next->second);
        continue;
      }
      const Window window = next->first;
      releases_.erase(next);
      releaseNow(window);
    }
  }

  // mu_ held. The window of that ID went a moment ago: the server may already have given the ID
  // to another client's window, which a reader that asked for the one gone (a read tried again
  // while the game draws) would read as its own. Said as not drawn yet: a new window of the ID is
  // read once it has drawn, and that moment has passed.
  base::Error goneLately(Window window) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(gone_, [&](const auto& g) { return now - g.second >= kGoneFor; });
    if (!gone_.contains(window)) return {};
    return base::Mark(base::Mark(base::Error::Format("window {} closed a moment ago: a window of its ID now is "
                                                     "another's",
                                                     window),
                                 ErrWindowNotViewable()),
                      ErrWindowNotDrawn());
  }

  // mu_ held.
  void releaseNow(uint64_t window) {
    Display* d = conn_.Current();
    const bool live = d && !conn_.Lost();
    if (auto it = shown_.find(window); it != shown_.end()) {
      if (live) {
        XErrorTrap trap(d);
        XSelectInput(d, window, NoEventMask);
        if (it->second.damage) XDamageDestroy(d, it->second.damage);
      }
      if (it->second.drawn) XDestroyRegion(it->second.drawn);
      shown_.erase(it);
    }
    if (!redirected_.erase(window) || !live) return;
    XErrorTrap trap(d);
    XCompositeUnredirectWindow(d, window, CompositeRedirectAutomatic);
    XFlush(d);
  }

  // The live connection. The server undoes a lost client's redirections itself, so a new
  // connection starts with none.
  base::Result<Display*> connection() {
    const int before = conn_.Opened();
    Display* d = TRY(conn_.Get());
    if (conn_.Opened() != before) {
      redirected_.clear();
      for (auto& [w, s] : shown_) {
        if (s.drawn) XDestroyRegion(s.drawn);
      }
      shown_.clear();
      remapped_.clear();
      int ev = 0, er = 0;
      has_composite_ = XCompositeQueryExtension(d, &ev, &er);
      has_damage_ = XDamageQueryExtension(d, &damage_event_, &er);
    }
    return d;
  }

  // Follows `window` from now on: its maps and resizes, and while it is fresh, its drawing.
  // `fresh`: its pixels are not known to be its own yet.
  Shown* follow(Display* d, Window window, int64_t w, int64_t h, bool fresh) {
    auto [it, added] = shown_.try_emplace(window);
    if (added) {
      it->second.width = w;
      it->second.height = h;
      XSelectInput(d, window, StructureNotifyMask | VisibilityChangeMask);
      if (has_damage_) {
        it->second.damage = XDamageCreate(d, window, XDamageReportRawRectangles);
        // Its first report is the whole window, drawn or not: passed over. A map meanwhile still
        // counts.
        it->second.settling = true;
        XSync(d, False);
        drain(d);
        it = shown_.find(window);  // gone meanwhile: its reads fail
        if (it == shown_.end()) return nullptr;
        it->second.settling = false;
      }
    }
    if (fresh) startFresh(it->second);
    return &it->second;
  }

  // Follows a window read where it shows on the screen (the server may have no compositing).
  // First seen, none of it counts as drawn, as at a first redirection: a window without a
  // background that has not drawn yet shows what lay at its place when it was mapped. It is
  // asked to draw.
  void followUnredirected(Display* d, Window window, int64_t w, int64_t h) {
    const bool seen = shown_.contains(window);
    Shown* s = follow(d, window, w, h, !seen);
    if (!seen && s && s->fresh) {
      ExposeTree(d, window);
      XSync(d, False);
    }
  }

  // `s` drew `part` (window coordinates) now; all of it: no longer fresh.
  static void markDrawn(Shown& s, Region part) {
    if (!s.fresh) return;
    XUnionRegion(part, s.drawn, s.drawn);
    if (XRectInRegion(s.drawn, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height)) == RectangleIn) {
      s.fresh = false;
    }
  }

  void startFresh(Shown& s) {
    // Without the damage extension nothing tells when the window drew: it is read as before.
    if (!s.damage) return;
    s.fresh = true;
    if (s.drawn) XDestroyRegion(s.drawn);
    s.drawn = XCreateRegion();
  }

  // Takes in the events the server sent so far. With a `boundary`, `at_boundary` runs once every
  // event sent before the server processed request `boundary` is taken in.
  void drain(Display* d, unsigned long boundary = 0, const std::function<void()>& at_boundary = nullptr) {
    drainEvents(d, boundary, at_boundary);
    if (remapped_.empty()) return;
    // A followed window shown again has a new pixmap, which the server fills with what lies at its
    // place (another program's window, for one without a background): that fill reports as damage
    // but is not the window drawing. Passed over up to now (once a drain, so a window shown again
    // and again does not keep it), the window is asked to draw.
    std::vector<Window> settled = std::move(remapped_);
    remapped_.clear();
    XSync(d, False);
    drainEvents(d, 0, nullptr);
    XErrorTrap trap(d);
    for (Window w : settled) {
      auto it = shown_.find(w);
      if (it == shown_.end() || std::ranges::find(remapped_, w) != remapped_.end()) continue;
      it->second.settling = false;
      startFresh(it->second);
      ExposeTree(d, w);
    }
    static_cast<void>(trap.Check());
  }

  // drain's events.
  void drainEvents(Display* d, unsigned long boundary, const std::function<void()>& at_boundary) {
    XErrorTrap trap(d);
    bool reached = !at_boundary;
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (!reached && ev.xany.serial >= boundary) {
        reached = true;
        at_boundary();
      }
      if (has_damage_ && ev.type == damage_event_ + XDamageNotify) {
        const auto& de = *reinterpret_cast<XDamageNotifyEvent*>(&ev);
        auto it = shown_.find(de.drawable);
        if (it == shown_.end() || !it->second.fresh || it->second.settling) continue;
        XRectangle r = de.area;
        Region area = XCreateRegion();
        XUnionRectWithRegion(&r, area, area);
        markDrawn(it->second, area);
        XDestroyRegion(area);
        continue;
      }
      if (ev.type == MapNotify) {
        if (auto it = shown_.find(ev.xmap.window); it != shown_.end()) {
          startFresh(it->second);
          if (it->second.damage && !it->second.settling) {
            it->second.settling = true;
            remapped_.push_back(ev.xmap.window);
          }
        }
      } else if (ev.type == VisibilityNotify) {
        // Read where it shows, a window that another left keeps that one's pixels at its place
        // until it draws there again: none of it counts until it does, and it is asked to.
        auto it = shown_.find(ev.xvisibility.window);
        if (it == shown_.end() || redirected_.contains(ev.xvisibility.window)) continue;
        startFresh(it->second);
        if (it->second.fresh) ExposeTree(d, ev.xvisibility.window);
      } else if (ev.type == ConfigureNotify) {
        auto it = shown_.find(ev.xconfigure.window);
        if (it == shown_.end()) continue;
        Shown& s = it->second;
        if (s.width == ev.xconfigure.width && s.height == ev.xconfigure.height) continue;
        s.width = ev.xconfigure.width;
        s.height = ev.xconfigure.height;
        startFresh(s);
      } else if (ev.type == DestroyNotify) {
        // Gone, its redirection with it. The server may give a new client's window the same ID
        // (a game started again): that one is new to us, and is read only once it draws.
        const Window gone = ev.xdestroywindow.window;
        if (auto it = shown_.find(gone); it != shown_.end()) {
          if (it->second.drawn) XDestroyRegion(it->second.drawn);
          shown_.erase(it);
        }
        redirected_.erase(gone);
        releases_.erase(gone);
        gone_[gone] = std::chrono::steady_clock::now();
      }
    }
    if (!reached) at_boundary();
    static_cast<void>(trap.Check());
  }

  // Whether the window's pixels in `part` are its own: it drew them since it was last shown.
  bool drawnSince(Window window, const CaptureBounds& part) const {
    auto it = shown_.find(window);
    if (it == shown_.end() || !it->second.fresh) return true;
    return XRectInRegion(it->second.drawn, static_cast<int>(part.x0), static_cast<int>(part.y0),
                         static_cast<unsigned>(part.Width()), static_cast<unsigned>(part.Height())) == RectangleIn;
  }

  // A window just shown mostly draws itself within a frame or two: a read waits that long.
  void awaitDrawn(Display* d, Window window, const CaptureBounds& part) {
    const auto until = std::chrono::steady_clock::now() + kDrawnWait;
    while (!drawnSince(window, part) && std::chrono::steady_clock::now() < until) {
      XSync(d, False);
      drain(d);
      if (drawnSince(window, part)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  base::Result<Raster> readPart(Display* d, WindowMethod method, uint64_t window, int64_t w, int64_t h,
                                const CaptureBounds& part) {
    XErrorTrap trap(d);
    auto from = [this, d, &trap](Drawable drawable, const std::string& what) -> RectReader {
      return [this, d, drawable, what, &trap](int64_t x, int64_t y, int64_t rw, int64_t rh) -> base::Result<Raster> {
        read_serial_ = NextRequest(d);
        XImage* img = XGetImage(d, drawable, static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(rw),
                                static_cast<unsigned>(rh), AllPlanes, ZPixmap);
        if (base::Error err = trap.Check()) {
          if (img) XDestroyImage(img);
          return base::Fail(base::Wrap(err, what));
        }
        return TakeImage(img, rw, rh, what);
      };
    };
    switch (method) {
      case WindowMethod::kCompositePixmap: {
        if (!has_composite_) return base::Failf("the compositing extension is not available");
        // Automatic redirection gives the window a pixmap of its own and keeps it painted on
        // screen, leaving any compositing manager's own redirection alone. Read through the
        // window, the pixmap holds the window's own pixels even where other windows cover it
        // (the server's named pixmap of a window redirected this way reads black here). It stays
        // until the caller releases the window.
        if (!redirected_.contains(window)) {
          // Redirecting gives it a new pixmap, filled from the screen; redirected already (by a
          // compositing manager), its pixmap was filled so at its map, from the manager's picture
          // of the screen. Neither need be its own where the window was on screen: a window
          // without a background that has not drawn yet shows what lay there when it was
          // mapped. So none of it counts until it draws, and it is asked to: its background is
          // painted again and it is exposed, as at a map.
          ServerHold hold(d);
          Shown* s = follow(d, window, w, h, true);
          redirected_.insert(window);
          XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
          if (s && s->fresh) ExposeTree(d, window);
          XSync(d, False);
        } else {
          follow(d, window, w, h, false);
        }
        awaitDrawn(d, window, part);
        return ReadWindowPart(from(window, fmt::format("composite pixmap of window {} unavailable", window)), w, h,
                              part);
      }
      case WindowMethod::kWindowImage: {
        followUnredirected(d, window, w, h);
        awaitDrawn(d, window, part);
        RectReader own = from(window, fmt::format("XGetImage of window {} failed", window));
        // Not redirected, a window's image is the screen's pixels at its place: another window
        // lying over it is read in its stead.
        if (redirected_.contains(window)) return ReadWindowPart(own, w, h, part);
        ServerHold hold(d);
        auto origin = OnScreenOrigin(window);
        if (!origin) return base::Fail(origin.error());
        return ReadWindowPart(Uncovered(d, window, *origin, own), w, h, part);
      }
      case WindowMethod::kRootCrop: {
        followUnredirected(d, window, w, h);
        awaitDrawn(d, window, part);
        // Held from the check to the read: a window unmapped between them (and mapped again)
        // would leave the read with whatever lay beneath it.
        ServerHold hold(d);
        auto origin = OnScreenOrigin(window);
        if (!origin) return base::Fail(origin.error());
        RectReader root = [this, d, o = *origin](int64_t rx, int64_t ry, int64_t rw, int64_t rh) {
          read_serial_ = NextRequest(d);
          return GrabRoot(d, DefaultRootWindow(d), o.first + rx, o.second + ry, rw, rh);
        };
        return ReadWindowPart(Uncovered(d, window, *origin, root), w, h, part);
      }
    }
    return base::Failf("unknown window capture method");
  }

  // No other client's request runs while it is held: the window cannot change between a check
  // and the read that relies on it.
  struct ServerHold {
    explicit ServerHold(Display* d) : d(d) { XGrabServer(d); }
    ~ServerHold() {
      XUngrabServer(d);
      XFlush(d);
    }
    Display* d;
  };

  // `read` of a window whose corner lies at `origin` of the root, refused where another window
  // lies over the asked part: there the screen's pixels are that window's.
  static RectReader Uncovered(Display* d, Window window, std::pair<int, int> origin, RectReader read) {
    return [d, window, origin, read = std::move(read)](int64_t x, int64_t y, int64_t w, int64_t h) -> base::Result<Raster> {
      if (Covered(d, window, origin.first + x, origin.second + y, w, h)) {
        return base::Fail(base::Mark(
            base::Mark(base::Error::Format("window {} is covered by another window", window), ErrWindowNotViewable()),
            ErrWindowCovered()));
      }
      return read(x, y, w, h);
    };
  }

  // Whether the window manager iconified the window (ICCCM WM_STATE) or marked it hidden (EWMH).
  static bool Minimised(Display* d, Window window) {
    XErrorTrap trap(d);
    bool out = false;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    // Of any type: the window manager's own type, or the CARDINAL that tools such as xprop write.
    if (XGetWindowProperty(d, window, wm_state, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      if (format == 32 && n >= 1) out = reinterpret_cast<unsigned long*>(data)[0] == IconicState;
      XFree(data);
    }
    data = nullptr;
    const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &n, &after, &data) == Success &&
        data) {
      if (format == 32) {
        auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i) out = out || atoms[i] == hidden;
      }
      XFree(data);
    }
    static_cast<void>(trap.Check());  // a window gone meanwhile reads as not minimised; its reads fail
    return out;
  }

  // Paints the backgrounds of `window` and the shown windows inside it again and exposes each,
  // as a map does: its owner draws itself, and what it draws is its own.
  static void ExposeTree(Display* d, Window window) {
    XErrorTrap trap(d);
    std::vector<Window> todo{window};
    for (size_t i = 0; i < todo.size() && i < 4096; ++i) {
      XClearArea(d, todo[i], 0, 0, 0, 0, True);
      Window r = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d, todo[i], &r, &parent, &children, &n)) continue;
      for (unsigned int k = 0; k < n; ++k) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[k], &a) && a.map_state == IsViewable && a.c_class == InputOutput) {
          todo.push_back(children[k]);
        }
      }
      if (children) XFree(children);
    }
    static_cast<void>(trap.Check());  // a window gone meanwhile is not read
  }

  // Whether a window stacked above `window`'s top-level one overlaps the rectangle (x, y, w, h)
  // of the root; what cannot be read counts as covered.
  static bool Covered(Display* d, Window window, int64_t x, int64_t y, int64_t w, int64_t h) {
    auto above = WindowsAbove(d, window);
    if (!above) return true;
    return std::ranges::any_of(*above, [&](const Box& b) { return b.x < x + w && x < b.x + b.w && b.y < y + h && y < b.y + b.h; });
  }

  // The root rectangles of the shown windows stacked above `window`'s top-level one, borders
  // included; none when the tree cannot be read.
  struct Box {
    int64_t x, y, w, h;
  };
  static std::optional<std::vector<Box>> WindowsAbove(Display* d, Window window) {
    XErrorTrap trap(d);
    const Window root = DefaultRootWindow(d);
    Window top = window;
    for (int depth = 0; depth < 64; ++depth) {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d, top, &r, &parent, &children, &n)) return std::nullopt;
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      top = parent;
    }
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &r, &parent, &children, &n)) return std::nullopt;
    std::vector<Box> out;
    bool above = false;
    for (unsigned int i = 0; i < n; ++i) {  // bottom to top
      if (children[i] == top) {
        above = true;
        continue;
      }
      XWindowAttributes a{};
      if (!above || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.c_class == InputOnly) {
        continue;
      }
      out.push_back({a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width});
    }
    if (children) XFree(children);
    if (trap.Check() || !above) return std::nullopt;
    return out;
  }

  // Where a viewable window's top-left corner lies on the root window (mu_ held).
  base::Result<std::pair<int, int>> OnScreenOrigin(uint64_t window) {
    Display* d = conn_.Current();
    XErrorTrap trap(d);
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(d, window, &attr) || trap.Check()) return base::Failf("window {} not found", window);
    if (attr.map_state != IsViewable) {
      return base::Fail(base::Mark(base::Error::Format("window {} is not on screen", window), ErrWindowNotViewable()));
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return std::pair{x, y};
  }

  std::mutex mu_;
  std::condition_variable wake_;  // a release asked for, or the capture going
  const std::chrono::milliseconds release_after_;
  std::map<Window, std::chrono::steady_clock::time_point> releases_;  // when each goes (mu_ held)
  // Followed windows with damage shown again, whose damage is passed over until a drain is done
  // with them (mu_ held).
  std::vector<Window> remapped_;
  // Followed windows seen destroyed, and when: none of their IDs is read for kGoneFor (mu_ held).
  std::map<Window, std::chrono::steady_clock::time_point> gone_;
  // Longer than a read at the player's request tries for a window to draw itself.
  static constexpr std::chrono::seconds kGoneFor{3};
  bool stopping_ = false;                                             // guarded by mu_
  std::thread reaper_;                                                // started at the first release
  XConnection conn_;
  bool has_composite_ = false;
  bool has_damage_ = false;
  int damage_event_ = 0;
  unsigned long read_serial_ = 0;  // the request that read the pixels last (mu_ held)
  std::set<Window> redirected_;    // guarded by mu_
  std::map<Window, Shown> shown_;  // guarded by mu_
};

}  // namespace

base::Result<std::unique_ptr<WindowCaptureBackend>> OpenX11WindowCapture(std::chrono::milliseconds release_after) {
  auto capture = std::make_unique<X11WindowCapture>(release_after);
  TRY(capture->Open());
  return std::unique_ptr<WindowCaptureBackend>(std::move(capture));
}

base::Result<std::shared_ptr<WindowCaptureBackend>> SharedX11WindowCapture() {
  static std::mutex mu;
  static std::weak_ptr<WindowCaptureBackend> shared;
  std::lock_guard lk(mu);
  if (auto live = shared.lock()) return live;
  std::shared_ptr<WindowCaptureBackend> made = TRY(OpenX11WindowCapture(kSharedReleaseAfter));
  shared = made;
  return made;
}

}  // namespace ombrel::platform::capture
