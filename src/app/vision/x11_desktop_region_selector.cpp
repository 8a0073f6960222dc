// The X11 desktop region selector. Each selection opens its own display connection on a
// thread of its own, which alone owns the window: other threads only record requests under
// the selection's lock and wake the thread through a pipe, the stand-in for posted messages.
// The window is override-redirect (no window manager moves or decorates it) and grabs the
// pointer and the keyboard, so a drag that leaves it keeps going and Enter and Escape reach
// it. The selection's interior is cut out of the window's shape, so the screen beneath shows
// undimmed; the rest is drawn at 205/255 opacity where a compositor honours it.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/vision/desktop_region_selector.h"
#include "base/errors/barrier.h"
#include "engine/vision/region_selection_model.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::app {
namespace {

using Clock = std::chrono::steady_clock;
using vision::desktopRegionDragMode;
using vision::desktopRegionSelectionModel;

struct Outcome {
  desktopRegionSelectionResult result;
  base::Error err;
};

enum class Posted { confirm, instruction, cancel };

struct Session {
  Session(desktopRegionSelectionRequest r)
      : request(std::move(r)),
        model(request.CaptureBounds.Width, request.CaptureBounds.Height, request.SelectionMode,
              request.MaxPixelCount, request.InitialSelection ? &*request.InitialSelection : nullptr),
        instruction(request.ConfirmationInstruction) {}

  std::mutex mu;
  desktopRegionSelectionRequest request;
  desktopRegionSelectionModel model;
  bool window = false;
  std::string instruction;
  bool cancelRequested = false, confirmRequested = false;
  std::vector<Posted> posted;
  bool finished = false;
  Outcome outcome;
  bool delivered = false;
  std::condition_variable done;
  int wake[2] = {-1, -1};

  // Records a request for the window; false when the window is gone.
  void post(Posted p) {
    posted.push_back(p);
    char b = 1;
    (void)!::write(wake[1], &b, 1);
  }
};

unsigned long pixelOf(Visual* v, uint8_t r, uint8_t g, uint8_t b) {
  auto place = [](unsigned long mask, uint8_t c) {
    if (mask == 0) return 0ul;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    unsigned long bits = mask >> shift;
    return ((static_cast<unsigned long>(c) * bits / 255) << shift) & mask;
  };
  return place(v->red_mask, r) | place(v->green_mask, g) | place(v->blue_mask, b);
}

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kViolet{157, 113, 226}, kRed{239, 68, 68}, kWhite{255, 255, 255};

// The window of one selection, on the selection thread.
class SelectionWindow {
 public:
  SelectionWindow(Display* d, std::shared_ptr<Session> s) : d_(d), s_(std::move(s)) {}
  ~SelectionWindow() {
    if (font_) XFreeFont(d_, font_);
    if (gc_) XFreeGC(d_, gc_);
    if (cursor_) XFreeCursor(d_, cursor_);
    if (w_) XDestroyWindow(d_, w_);
    XSync(d_, False);
  }

  base::Error Create() {
    const engine::Rect& b = s_->request.CaptureBounds;
    int screen = DefaultScreen(d_);
    visual_ = DefaultVisual(d_, screen);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(d_, screen);
    a.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask;
    w_ = XCreateWindow(d_, RootWindow(d_, screen), static_cast<int>(b.X), static_cast<int>(b.Y),
                       static_cast<unsigned>(b.Width), static_cast<unsigned>(b.Height), 0, CopyFromParent,
                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    if (!w_) return base::Error::New("create desktop region selector window: XCreateWindow failed");
    XStoreName(d_, w_, "Desktop Region Selector");
    XClassHint hint{const_cast<char*>("OmbrelDesktopRegionSelector"), const_cast<char*>("OmbrelDesktopRegionSelector")};
    XSetClassHint(d_, w_, &hint);
    const unsigned long opacity = 0xffffffffUL / 255 * 205;
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&opacity), 1);
    gc_ = XCreateGC(d_, w_, 0, nullptr);
    font_ = XLoadQueryFont(d_, "fixed");
    if (font_) XSetFont(d_, gc_, font_->fid);
    cursor_ = XCreateFontCursor(d_, XC_crosshair);
    XDefineCursor(d_, w_, cursor_);
    return {};
  }

  // Maps the window on top and takes the pointer and the keyboard.
  base::Error Show() {
    XMapRaised(d_, w_);
    XSync(d_, False);
    for (int i = 0; i < 100; ++i) {
      XEvent ev;
      if (XCheckTypedWindowEvent(d_, w_, MapNotify, &ev)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int grab = GrabNotViewable;
    // Another client may hold a grab for a moment (a menu closing): try for a second.
    for (int i = 0; i < 50; ++i) {
      grab = XGrabPointer(d_, w_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                          GrabModeAsync, None, cursor_, CurrentTime);
      if (grab == GrabSuccess) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (grab != GrabSuccess) {
      return base::Error::Format("position desktop region selector: pointer grab failed ({})", grab);
    }
    for (int i = 0; i < 50; ++i) {
      if (XGrabKeyboard(d_, w_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    return {};
  }

  // Runs the message loop until the window closes or the deadline passes.
  base::Error Loop(Clock::time_point deadline) {
    const int xfd = ConnectionNumber(d_);
    Paint();
    while (!closed_) {
      while (!closed_ && XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        Handle(ev);
      }
      if (closed_) break;
      DrainPosted();
      if (closed_) break;
      if (dirty_) Paint();
      XFlush(d_);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        setError(base::Error::New("desktop region selection timed out"));
        break;
      }
      if (XEventsQueued(d_, QueuedAlready) > 0) continue;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {s_->wake[0], POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 1000)));
      if (n < 0 && errno != EINTR) {
        setError(base::Error::Format("read desktop region selector message: poll: {}", errno));
        break;
      }
      if (n > 0 && (fds[1].revents & POLLIN)) {
        char buf[64];
        (void)!::read(s_->wake[0], buf, sizeof buf);
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        setError(base::Error::New("read desktop region selector message: display connection lost"));
        break;
      }
    }
    XUngrabPointer(d_, CurrentTime);
    XUngrabKeyboard(d_, CurrentTime);
    return {};
  }

  void Replay(bool cancel, bool confirm_req) {
    if (cancel) {
      closeWithResult(false, {});
    } else if (confirm_req) {
      confirm();
    }
  }

  void setError(base::Error err) {
    std::lock_guard lk(s_->mu);
    if (s_->finished) return;
    s_->finished = true;
    s_->outcome = {{}, std::move(err)};
  }

 private:
  void DrainPosted() {
    std::vector<Posted> posted;
    {
      std::lock_guard lk(s_->mu);
      posted.swap(s_->posted);
    }
    for (Posted p : posted) {
      if (closed_) return;
      switch (p) {
        case Posted::confirm: confirm(); break;
        case Posted::instruction: dirty_ = true; break;
        case Posted::cancel: closeWithResult(false, {}); break;
      }
    }
  }

  void Handle(const XEvent& ev) {
    switch (ev.type) {
      case Expose:
        if (ev.xexpose.count == 0) dirty_ = true;
        break;
      case KeyPress: {
        KeySym sym = XLookupKeysym(const_cast<XKeyEvent*>(&ev.xkey), 0);
        if ((sym == XK_Return || sym == XK_KP_Enter) && s_->request.ConfirmationMode == "button") confirm();
        if (sym == XK_Escape) closeWithResult(false, {});
        break;
      }
      case ButtonPress:
        if (ev.xbutton.button == Button1) pointerDown(ev.xbutton.x, ev.xbutton.y);
        break;
      case MotionNotify: {
        std::lock_guard lk(s_->mu);
        if (s_->model.dragMode() != desktopRegionDragMode::none) {
          s_->model.PointerMove(ev.xmotion.x, ev.xmotion.y);
          dirty_ = true;
        }
        break;
      }
      case ButtonRelease:
        if (ev.xbutton.button == Button1) {
          std::lock_guard lk(s_->mu);
          s_->model.PointerUp();
          dirty_ = true;
        }
        break;
      case DestroyNotify:
        closed_ = true;
        break;
      default:
        break;
    }
  }

  void pointerDown(int64_t x, int64_t y) {
    std::unique_lock lk(s_->mu);
    const desktopRegionControls c = desktopRegionControlsFor(s_->request.CaptureBounds.Width,
                                                             s_->request.CaptureBounds.Height,
                                                             s_->request.ConfirmationMode);
    if (desktopRegionPointInRect(x, y, c.reset)) {
      s_->model.Reset();
    } else if (desktopRegionPointInRect(x, y, c.cancel)) {
      lk.unlock();
      closeWithResult(false, {});
      return;
    } else if (s_->request.ConfirmationMode == "button" && desktopRegionPointInRect(x, y, c.confirm)) {
      lk.unlock();
      confirm();
      return;
    } else {
      s_->model.PointerDown(x, y);
    }
    dirty_ = true;
  }

  void confirm() {
    engine::Rect sel;
    bool ok;
    {
      std::lock_guard lk(s_->mu);
      ok = s_->model.Selection(&sel) && !s_->model.Oversized();
    }
    if (ok) {
      closeWithResult(true, sel);
    } else {
      dirty_ = true;
    }
  }

  void closeWithResult(bool confirmed, engine::Rect r) {
    {
      std::lock_guard lk(s_->mu);
      if (s_->finished) return;
      s_->finished = true;
      s_->outcome = {{confirmed, confirmed ? r : engine::Rect{}}, {}};
    }
    closed_ = true;
  }

  void fill(Colour c, int64_t l, int64_t t, int64_t r, int64_t b) {
    if (l >= r || t >= b) return;
    XSetForeground(d_, gc_, pixelOf(visual_, c.r, c.g, c.b));
    XFillRectangle(d_, w_, gc_, static_cast<int>(l), static_cast<int>(t), static_cast<unsigned>(r - l),
                   static_cast<unsigned>(b - t));
  }
  void frame(Colour c, int64_t l, int64_t t, int64_t r, int64_t b, int64_t th) {
    fill(c, l, t, r, t + th);
    fill(c, l, b - th, r, b);
    fill(c, l, t, l + th, b);
    fill(c, r - th, t, r, b);
  }
  void text(Colour c, const std::string& s, const desktopRegionBox& bx) {
    if (s.empty() || s.find('\0') != std::string::npos) return;
    int len = static_cast<int>(s.size());
    int tw = font_ ? XTextWidth(font_, s.c_str(), len) : len * 6;
    // Cut the text to the box with an ellipsis, as a single centred line.
    std::string shown = s;
    while (tw > bx.right - bx.left && shown.size() > 3) {
      shown = shown.substr(0, shown.size() - 4) + "...";
      len = static_cast<int>(shown.size());
      tw = font_ ? XTextWidth(font_, shown.c_str(), len) : len * 6;
    }
    int asc = font_ ? font_->ascent : 10, desc = font_ ? font_->descent : 3;
    XSetForeground(d_, gc_, pixelOf(visual_, c.r, c.g, c.b));
    XDrawString(d_, w_, gc_, (bx.left + bx.right - tw) / 2, (bx.top + bx.bottom + asc - desc) / 2, shown.c_str(), len);
  }
  void button(const desktopRegionBox& b, const char* label, bool primary, bool enabled) {
    Colour f = !enabled ? Colour{55, 65, 81} : primary ? kViolet : Colour{31, 41, 55};
    Colour fr = primary ? Colour{167, 130, 228} : Colour{74, 85, 104};
    fill(f, b.left, b.top, b.right, b.bottom);
    frame(fr, b.left, b.top, b.right, b.bottom, 1);
    text(enabled ? Colour{226, 232, 240} : Colour{148, 163, 184}, label, b);
  }

  void Paint() {
    dirty_ = false;
    engine::Rect sel;
    bool has, oversized;
    std::string instruction, confirmation, selection_mode;
    int64_t budget;
    {
      std::lock_guard lk(s_->mu);
      has = s_->model.Selection(&sel);
      oversized = s_->model.Oversized();
      instruction = s_->instruction;
      confirmation = s_->request.ConfirmationMode;
      selection_mode = s_->request.SelectionMode;
      budget = s_->request.MaxPixelCount;
    }
    const int64_t W = s_->request.CaptureBounds.Width, H = s_->request.CaptureBounds.Height;
    // The window's shape: everything but the selection's interior, which shows the screen.
    std::optional<XRectangle> hole;
    if (has && sel.Width > 4 && sel.Height > 4) {
      hole = XRectangle{static_cast<short>(sel.X + 2), static_cast<short>(sel.Y + 2),
                        static_cast<unsigned short>(sel.Width - 4), static_cast<unsigned short>(sel.Height - 4)};
    }
    Reshape(W, H, hole);
    fill({0, 0, 0}, 0, 0, W, H);
    if (has) {
      const int64_t l = sel.X, t = sel.Y, r = sel.X + sel.Width, b = sel.Y + sel.Height;
      frame(oversized ? kRed : kViolet, l, t, r, b, 2);
      if (selection_mode != "pixel") {
        const int64_t mx = (l + r) / 2, my = (t + b) / 2;
        const int64_t pts[8][2] = {{l, t}, {mx, t}, {r, t}, {r, my}, {r, b}, {mx, b}, {l, b}, {l, my}};
        for (const auto& p : pts) {
          fill(kWhite, p[0] - 5, p[1] - 5, p[0] + 5, p[1] + 5);
          frame(kViolet, p[0] - 5, p[1] - 5, p[0] + 5, p[1] + 5, 1);
        }
      }
      if (oversized) {
        int64_t ll = sel.Width < 250 ? std::max<int64_t>(r - 250, 0) : l;
        desktopRegionBox lb{static_cast<int32_t>(ll), static_cast<int32_t>(std::max<int64_t>(t - 28, 0)),
                            static_cast<int32_t>(ll + 250), static_cast<int32_t>(std::max<int64_t>(t - 4, 24))};
        fill(kRed, lb.left, lb.top, lb.right, lb.bottom);
        text(kWhite, desktopRegionOversizedLabel(sel, budget), lb);
      }
    } else {
      const int64_t cx = W / 2, cy = H / 2;
      desktopRegionBox hb{static_cast<int32_t>(std::max<int64_t>(12, cx - 310)), static_cast<int32_t>(cy - 22),
                          static_cast<int32_t>(std::min<int64_t>(W - 12, cx + 310)), static_cast<int32_t>(cy + 22)};
      text(kWhite, "Click and drag to select a region. Drag inside to move it.", hb);
    }
    const bool confirmable = has && !oversized;
    const desktopRegionControls c = desktopRegionControlsFor(W, H, confirmation);
    fill({22, 29, 43}, c.panel.left, c.panel.top, c.panel.right, c.panel.bottom);
    frame({74, 85, 104}, c.panel.left, c.panel.top, c.panel.right, c.panel.bottom, 1);
    button(c.reset, "Reset", false, true);
    button(c.cancel, "Cancel", false, true);
    if (confirmation == "ptt") {
      const auto& ib = c.instruction;
      fill(confirmable ? Colour{52, 43, 83} : Colour{31, 41, 55}, ib.left, ib.top, ib.right, ib.bottom);
      frame(kViolet, ib.left, ib.top, ib.right, ib.bottom, 1);
      text(kWhite, confirmable ? instruction : "Select a valid region first", ib);
    } else {
      button(c.confirm, "Confirm", true, confirmable);
    }
  }

  // Sets the shape only when the hole changed: every new shape exposes the window, and an
  // exposure paints, so setting it at each paint would repaint without end.
  void Reshape(int64_t W, int64_t H, const std::optional<XRectangle>& hole) {
    auto same = [](const std::optional<XRectangle>& a, const std::optional<XRectangle>& b) {
      if (!a || !b) return !a && !b;
      return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
    };
    if (shaped_ && same(hole, shapedHole_)) return;
    XRectangle all{0, 0, static_cast<unsigned short>(std::min<int64_t>(W, 65535)),
                   static_cast<unsigned short>(std::min<int64_t>(H, 65535))};
    XShapeCombineRectangles(d_, w_, ShapeBounding, 0, 0, &all, 1, ShapeSet, Unsorted);
    if (hole) {
      XRectangle h = *hole;
      XShapeCombineRectangles(d_, w_, ShapeBounding, 0, 0, &h, 1, ShapeSubtract, Unsorted);
    }
    shaped_ = true;
    shapedHole_ = hole;
  }

  Display* d_;
  std::shared_ptr<Session> s_;
  Window w_ = 0;
  Visual* visual_ = nullptr;
  GC gc_ = nullptr;
  XFontStruct* font_ = nullptr;
  Cursor cursor_ = 0;
  bool closed_ = false;
  bool dirty_ = true;
  bool shaped_ = false;                 // a shape has been set
  std::optional<XRectangle> shapedHole_;  // the hole of the shape last set
};

class X11DesktopRegionSelector final : public desktopRegionSelector {
 public:
  explicit X11DesktopRegionSelector(X11DesktopRegionSelectorOptions o) : options_(std::move(o)) {}

  bool Active(const std::string& id) override { return activeSession(id) != nullptr; }

  base::Error Cancel(const std::string& id) override {
    auto s = activeSession(id);
    if (!s) return {};
    std::lock_guard lk(s->mu);
    if (!s->window) {
      s->cancelRequested = true;
    } else {
      s->post(Posted::cancel);
    }
    return {};
  }

  bool Confirm(const std::string& id) override {
    auto s = activeSession(id);
    if (!s) return false;
    std::lock_guard lk(s->mu);
    if (!s->window) {
      s->confirmRequested = true;
    } else {
      s->post(Posted::confirm);
    }
    return true;
  }

  void SetInstruction(const std::string& id, const std::string& instruction) override {
    auto s = activeSession(id);
    if (!s) return;
    std::lock_guard lk(s->mu);
    s->instruction = instruction;
    if (s->window) s->post(Posted::instruction);
  }

  void Shutdown() override {
    std::shared_ptr<Session> s;
    {
      std::lock_guard lk(mu_);
      shutdown_ = true;
      s = active_;
    }
    if (s) (void)Cancel(s->request.RequestID);
  }

  base::Result<desktopRegionSelectionResult> Select(const base::Context& ctx,
                                                    const desktopRegionSelectionRequest& req) override {
    auto normalised = normaliseDesktopRegionSelectionRequest(req);
    if (!normalised) return base::Fail(normalised.error());
    auto s = std::make_shared<Session>(std::move(*normalised));
    if (::pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      return base::Failf("create desktop region selector window: pipe: {}", errno);
    }
    {
      std::lock_guard lk(mu_);
      if (shutdown_) {
        ::close(s->wake[0]);
        ::close(s->wake[1]);
        return base::Failf("desktop region selector is unavailable");
      }
      if (active_) {
        ::close(s->wake[0]);
        ::close(s->wake[1]);
        return base::Failf("desktop region selector is already open");
      }
      active_ = s;
    }
    const Clock::time_point deadline = Clock::now() + options_.limit;
    std::thread thread = base::Thread("Vision", [this, s, deadline] { run(s, deadline); });
    // The caller's scope ending cancels the selection like the Cancel button would.
    const uint64_t hook = ctx.OnDone([this, s] { (void)cancelSession(s); });
    Outcome out;
    {
      std::unique_lock lk(s->mu);
      s->done.wait(lk, [&] { return s->delivered; });
      out = s->outcome;
    }
    ctx.RemoveOnDone(hook);
    thread.join();
    ::close(s->wake[0]);
    ::close(s->wake[1]);
    if (out.err) return base::Fail(out.err);
    if (!out.result.Confirmed && ctx.IsDone()) return base::Fail(ctx.Err());
    return out.result;
  }

 private:
  std::shared_ptr<Session> activeSession(const std::string& id) {
    std::lock_guard lk(mu_);
    if (active_ && (id.empty() || id == active_->request.RequestID)) return active_;
    return nullptr;
  }

  base::Error cancelSession(const std::shared_ptr<Session>& s) {
    std::lock_guard lk(s->mu);
    if (!s->window) {
      s->cancelRequested = true;
    } else {
      s->post(Posted::cancel);
    }
    return {};
  }

  void clearActive(const std::shared_ptr<Session>& s) {
    std::lock_guard lk(mu_);
    if (active_ == s) active_.reset();
  }

  void deliver(const std::shared_ptr<Session>& s, base::Error err) {
    clearActive(s);
    std::lock_guard lk(s->mu);
    if (!s->finished) {
      s->finished = true;
      s->outcome = {{}, std::move(err)};
    }
    s->window = false;
    s->delivered = true;
    s->done.notify_all();
  }

  void run(std::shared_ptr<Session> s, Clock::time_point deadline) {
    Display* d = platform::OpenXDisplay(options_.display.empty() ? nullptr : options_.display.c_str());
    if (!d) {
      deliver(s, base::Error::New("create desktop region selector window: cannot open the X display"));
      return;
    }
    {
      SelectionWindow w(d, s);
      base::Error err = w.Create();
      if (!err) err = w.Show();
      if (err) {
        w.setError(err);
      } else {
        bool cancel, confirm;
        {
          std::lock_guard lk(s->mu);
          s->window = true;
          cancel = s->cancelRequested;
          confirm = s->confirmRequested;
        }
        w.Replay(cancel, confirm);
        (void)w.Loop(deadline);
      }
      std::lock_guard lk(s->mu);
      s->window = false;  // requests from now on are not acted on
    }
    platform::CloseXDisplay(d);
    deliver(s, {});
  }

  X11DesktopRegionSelectorOptions options_;
  std::mutex mu_;
  std::shared_ptr<Session> active_;
  bool shutdown_ = false;
};

}  // namespace

std::shared_ptr<desktopRegionSelector> NewX11DesktopRegionSelector(X11DesktopRegionSelectorOptions options) {
  return std::make_shared<X11DesktopRegionSelector>(std::move(options));
}

}  // namespace ombrel::app
