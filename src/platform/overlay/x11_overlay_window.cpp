// The working indicator on X11: an override-redirect window of a 32-bit ARGB visual, with an
// empty input region (XFixes) so every click reaches the window below, and no input hint so it
// never takes the focus. One thread owns the display connection, the window and the picture;
// other threads only store the pending state and wake it through a pipe, at most one update on
// its way at a time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/errors/barrier.h"
#include "platform/desktop/x11_windows.h"
#include "platform/overlay/overlay_drawing.h"
#include "platform/overlay/overlay_window.h"
#include "platform/overlay/overlay_monitors.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::platform::overlay {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUpdateMessage = 'u';
constexpr char kCloseMessage = 'c';

// The DPI the desktop asks fonts to use (Xft.dpi), else 96.
int desktopDpi(Display* dpy) {
  const char* resources = XResourceManagerString(dpy);
  if (!resources) return 96;
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (!db) return 96;
  int dpi = 96;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    const int parsed = std::atoi(value.addr);
    if (parsed > 0) dpi = parsed;
  }
  XrmDestroyDatabase(db);
  return dpi;
}

class X11OverlayWindow final : public workingOverlayWindow {
 public:
  explicit X11OverlayWindow(OverlayWindowOptions options) : options_(std::move(options)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead_ = fds[0];
      wakeWrite_ = fds[1];
    }
    thread_ = base::Thread("Overlay", [this] { run(); });
  }

  ~X11OverlayWindow() override {
    Close();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
  }

  void Close() override {
    bool post = false;
    {
      std::lock_guard lk(mu_);
      if (!closed_) {
        closed_ = true;
        post = window_ != 0;
      }
    }
    if (post) wake(kCloseMessage);
    {
      std::unique_lock lk(mu_);
      doneCv_.wait(lk, [&] { return done_; });
    }
    std::lock_guard lk(joinMu_);
    if (thread_.joinable()) thread_.join();
  }

  void Update(bool show, std::string_view position, int64_t opacity) override {
    const uint8_t alpha = workingOverlayOpacityAlpha(normalizeWorkingOverlayOpacity(opacity));
    std::string pos = normalizeWorkingOverlayPosition(position);
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      pendingShow_ = show;
      pendingPos_ = std::move(pos);
      pendingAlpha_ = alpha;
      if (!show) pendingMonitorReset_ = true;
      if (window_ == 0 || updateQueued_) return;
      updateQueued_ = true;
    }
    // When the wake-up cannot be written the flag stays set: later updates only refresh the
    // pending state, as with a message that never arrives.
    wake(kUpdateMessage);
  }

  base::Error startError() {
    std::lock_guard lk(mu_);
    return startError_;
  }

  uint64_t xWindow() {
    std::lock_guard lk(mu_);
    return window_;
  }

 private:
  struct Pending {
    bool closed, show;
    std::string position;
    uint8_t alpha;
  };

  bool wake(char message) {
    return wakeWrite_ >= 0 && ::write(wakeWrite_, &message, 1) == 1;
  }

  void fail(base::Error err) {
    std::lock_guard lk(mu_);
    startError_ = std::move(err);
  }

  void run() {
    runThread();
    std::lock_guard lk(mu_);
    window_ = 0;
    done_ = true;
    doneCv_.notify_all();
  }

  void runThread() {
    if (wakeRead_ < 0) return fail(base::Error::New("create working overlay wake-up pipe"));
    if (options_.headless) return fail(base::Error::New("working overlay: running without a display"));
    const char* name = options_.display.empty() ? nullptr : options_.display.c_str();
    dpy_ = OpenXDisplay(name);
    if (!dpy_) {
      const char* shown = name ? name : std::getenv("DISPLAY");
      return fail(base::Error::New(
          fmt::format("open working overlay display: cannot open display \"{}\"", shown ? shown : "")));
    }
    createAndLoop();
    releaseBuffer();
    if (gc_) XFreeGC(dpy_, gc_);
    if (xwin_) XDestroyWindow(dpy_, xwin_);
    if (colormap_) XFreeColormap(dpy_, colormap_);
    CloseXDisplay(dpy_);
    dpy_ = nullptr;
  }

  void createAndLoop() {
    const int screen = DefaultScreen(dpy_);
    XVisualInfo vi{};
    if (!XMatchVisualInfo(dpy_, screen, 32, TrueColor, &vi)) {
      return fail(base::Error::New("create working overlay window: no 32-bit TrueColor visual"));
    }
    int fixesEvent = 0, fixesError = 0;
    if (!XFixesQueryExtension(dpy_, &fixesEvent, &fixesError)) {
      return fail(base::Error::New("create working overlay window: the XFixes extension is missing"));
    }
    const Window root = RootWindow(dpy_, screen);
    colormap_ = XCreateColormap(dpy_, root, vi.visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.colormap = colormap_;
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
    attrs.event_mask = ExposureMask;
    xwin_ = XCreateWindow(dpy_, root, 0, 0, 1, 1, 0, 32, InputOutput, vi.visual,
                          CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWEventMask,
                          &attrs);
    if (!xwin_) return fail(base::Error::New("create working overlay window"));
    visual_ = vi.visual;
    makeClickThrough();
    gc_ = XCreateGC(dpy_, xwin_, 0, nullptr);
    {
      std::lock_guard lk(mu_);
      window_ = xwin_;
    }
    if (!consumeUpdate()) return;
    loop();
  }

  // Never focused, transparent to the pointer, above other windows and out of task lists.
  void makeClickThrough() {
    XserverRegion empty = XFixesCreateRegion(dpy_, nullptr, 0);
    XFixesSetWindowShapeRegion(dpy_, xwin_, ShapeInput, 0, 0, empty);
    XFixesDestroyRegion(dpy_, empty);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy_, xwin_, &hints);
    XClassHint cls{const_cast<char*>("OmbrelWorkingOverlay"), const_cast<char*>("OmbrelWorkingOverlay")};
    XSetClassHint(dpy_, xwin_, &cls);
    auto atom = [&](const char* n) { return XInternAtom(dpy_, n, False); };
    Atom type = atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    XChangeProperty(dpy_, xwin_, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    Atom states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_SKIP_TASKBAR"),
                     atom("_NET_WM_STATE_SKIP_PAGER")};
    XChangeProperty(dpy_, xwin_, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 3);
  }

  void loop() {
    const int xfd = ConnectionNumber(dpy_);
    for (;;) {
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == Expose && ev.xexpose.count == 0 && visible_) putBuffer();
      }
      if (XConnectionLost(dpy_)) return;  // nothing more can be drawn or heard on it
      XFlush(dpy_);
      int timeout = -1;
      if (visible_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick_ - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && (fds[1].revents & POLLIN)) {
        char buf[64];
        const ssize_t got = ::read(wakeRead_, buf, sizeof buf);
        for (ssize_t i = 0; i < got; ++i) {
          if (buf[i] == kCloseMessage) return;
          if (buf[i] == kUpdateMessage && !consumeUpdate()) return;
        }
      }
      if (visible_ && Clock::now() >= nextTick_) {
        render();
        nextTick_ += std::chrono::milliseconds(kFrameIntervalMs);
        if (nextTick_ < Clock::now()) nextTick_ = Clock::now() + std::chrono::milliseconds(kFrameIntervalMs);
      }
    }
  }

  Pending takePending() {
    std::lock_guard lk(mu_);
    updateQueued_ = false;
    if (pendingMonitorReset_) {
      pendingMonitorReset_ = false;
      monitor_.reset();
    }
    return {closed_, pendingShow_, pendingPos_, pendingAlpha_};
  }

  // False when the overlay was closed: the caller ends the thread, which destroys the window.
  bool consumeUpdate() {
    Pending p = takePending();
    if (p.closed) return false;
    apply(p.show, p.position, p.alpha);
    return true;
  }

  void apply(bool show, const std::string& position, uint8_t alpha) {
    AppliedOverlayState state{show, normalizeWorkingOverlayPosition(position), alpha};
    alpha_ = alpha;
    if (!show) {
      if (visible_) {
        XUnmapWindow(dpy_, xwin_);
        visible_ = false;
        monitor_.reset();
      }
      position_ = state.position;
      XFlush(dpy_);
      report(state);
      return;
    }
    if (!monitor_) monitor_ = chooseMonitor();
    position_ = state.position;
    if (!place(state)) {
      report(state);
      return;
    }
    render();
    if (!visible_) {
      XMapRaised(dpy_, xwin_);
      visible_ = true;
      nextTick_ = Clock::now() + std::chrono::milliseconds(kFrameIntervalMs);
    }
    XFlush(dpy_);
    report(state);
  }

  void report(const AppliedOverlayState& state) {
    if (options_.onApplied) options_.onApplied(state);
  }

  // The monitor of the foreground window, else the primary one; kept while shown.
  OverlayRect chooseMonitor() {
    std::optional<OverlayRect> focus;
    if (!desktop_) {
      if (auto d = DesktopWindows::Open(options_.display)) desktop_ = std::move(*d);
    }
    if (desktop_) {
      if (auto active = desktop_->Active(); active && active->has_value()) {
        const DesktopWindow& w = **active;
        focus = OverlayRect{w.x, w.y, w.x + w.width, w.y + w.height};
      }
    }
    return pickMonitor(listMonitors(dpy_), focus, screenRect());
  }

  OverlayRect screenRect() {
    const int screen = DefaultScreen(dpy_);
    return {0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen)};
  }

  bool place(AppliedOverlayState& state) {
    const int dpi = desktopDpi(dpy_);
    const int side = workingOverlaySideLength(dpi), margin = workingOverlayMargin(dpi);
    ensureBuffer(side);
    const OverlayRect area = workArea(dpy_, *monitor_);
    const OverlayPoint at =
        workingOverlayPlacement(area.left, area.top, area.right, area.bottom, side, margin, position_);
    XMoveResizeWindow(dpy_, xwin_, static_cast<int>(at.x), static_cast<int>(at.y),
                      static_cast<unsigned>(side), static_cast<unsigned>(side));
    XRaiseWindow(dpy_, xwin_);
    state.placed = true;
    state.x = at.x;
    state.y = at.y;
    state.side = side;
    return true;
  }

  void ensureBuffer(int side) {
    if (side_ == side) return;
    releaseBuffer();
    side_ = side;
    pixels_.assign(static_cast<size_t>(side) * side, 0);
    shown_.assign(pixels_.size(), 0);
  }

  void releaseBuffer() {
    pixels_.clear();
    shown_.clear();
    side_ = 0;
  }

  // One frame: drawn, then scaled by the opacity's constant alpha (the bars themselves are
  // opaque), then handed to the window.
  void render() {
    if (side_ == 0) return;
    renderWorkingOverlayFrame(pixels_, side_, frame_++);
    for (size_t i = 0; i < pixels_.size(); ++i) {
      const uint32_t p = pixels_[i];
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        out |= (((p >> shift) & 0xffu) * alpha_ / 255u) << shift;
      }
      shown_[i] = out;
    }
    putBuffer();
  }

  void putBuffer() {
    if (side_ == 0) return;
    XImage* image = XCreateImage(dpy_, visual_, 32, ZPixmap, 0, reinterpret_cast<char*>(shown_.data()),
                                 static_cast<unsigned>(side_), static_cast<unsigned>(side_), 32, 0);
    if (!image) return;
    XPutImage(dpy_, xwin_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(side_),
              static_cast<unsigned>(side_));
    image->data = nullptr;  // the pixels are ours
    XDestroyImage(image);
    XFlush(dpy_);
  }

  OverlayWindowOptions options_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread thread_;
  std::mutex joinMu_;

  std::mutex mu_;  // guards the fields down to startError_
  bool pendingShow_ = false;
  std::string pendingPos_ = "top-right";
  uint8_t pendingAlpha_ = 255;
  bool pendingMonitorReset_ = false;
  uint64_t window_ = 0;
  bool updateQueued_ = false;
  bool closed_ = false;
  bool done_ = false;
  std::condition_variable doneCv_;
  base::Error startError_;

  // The window thread's own.
  Display* dpy_ = nullptr;
  Window xwin_ = 0;
  Colormap colormap_ = 0;
  Visual* visual_ = nullptr;
  GC gc_ = nullptr;
  std::unique_ptr<DesktopWindows> desktop_;
  bool visible_ = false;
  std::optional<OverlayRect> monitor_;
  std::string position_ = "top-right";
  uint8_t alpha_ = 255;
  uint32_t frame_ = 0;
  int side_ = 0;
  std::vector<uint32_t> pixels_, shown_;
  Clock::time_point nextTick_{};
};

}  // namespace

std::unique_ptr<workingOverlayWindow> newWorkingOverlayWindow(OverlayWindowOptions options) {
  return std::make_unique<X11OverlayWindow>(std::move(options));
}

base::Error WorkingOverlayStartError(workingOverlayWindow& w) {
  return static_cast<X11OverlayWindow&>(w).startError();
}

uint64_t WorkingOverlayXWindow(workingOverlayWindow& w) {
  return static_cast<X11OverlayWindow&>(w).xWindow();
}

}  // namespace ombrel::platform::overlay
