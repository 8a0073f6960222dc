#include "app/vision/vision_wiring.h"

#include <unistd.h>

#include <mutex>

#include "app/vision/x11_cursor.h"
#include "engine/vision/screen_capture.h"
#include "platform/capture/capture_backend.h"
#include "platform/desktop/x11_windows.h"

namespace ombrel::app {

namespace {

// Opens a back-end on first use and keeps it; a failed open is tried again next time.
template <typename T>
class Lazy {
 public:
  explicit Lazy(std::function<base::Result<std::shared_ptr<T>>()> open) : open_(std::move(open)) {}
  base::Result<std::shared_ptr<T>> Get() {
    std::lock_guard lk(mu_);
    if (!value_) value_ = TRY(open_());
    return value_;
  }

 private:
  std::mutex mu_;
  std::function<base::Result<std::shared_ptr<T>>()> open_;
  std::shared_ptr<T> value_;
};

class lazyScreenCapture final : public engine::ScreenCaptureProvider {
 public:
  base::Result<engine::Image> CaptureFullScreen() override { return TRY(provider())->CaptureFullScreen(); }
  base::Result<engine::Image> CaptureRegion(const engine::Rect& r) override { return TRY(provider())->CaptureRegion(r); }
  base::Result<std::vector<engine::Rect>> GetDisplayBounds() override { return TRY(provider())->GetDisplayBounds(); }

 private:
  base::Result<std::shared_ptr<vision::interactiveScreenCaptureProvider>> provider() {
    std::lock_guard lk(mu_);
    if (!p_) {
      auto grab = TRY(platform::capture::OpenX11Grab());
      p_ = std::make_shared<vision::interactiveScreenCaptureProvider>(std::move(grab));
    }
    return p_;
  }
  std::mutex mu_;
  std::shared_ptr<vision::interactiveScreenCaptureProvider> p_;
};

}  // namespace

WiredVision NewWiredVisionDesktopService(std::shared_ptr<ProfileService> profiles,
                                         RegionOverlayMinSizeHook liftMinSize) {
  auto windows = std::make_shared<Lazy<platform::DesktopWindows>>(
      []() -> base::Result<std::shared_ptr<platform::DesktopWindows>> { return TRY(platform::DesktopWindows::Open()); });
  // The watchers' own connection when they run: it knows when the window was last shown. Kept
  // once opened, so that a window a draft read stays followed a while after (see Release).
  auto windowCapture = std::make_shared<Lazy<platform::capture::WindowCaptureBackend>>(
      [] { return platform::capture::SharedX11WindowCapture(); });
  WiredVision out;
  out.selector = NewX11DesktopRegionSelector();
  VisionDesktopDeps d;
  d.profiles = std::move(profiles);
  d.captureProvider = std::make_shared<lazyScreenCapture>();
  d.listTargets = [windows]() -> base::Result<std::vector<captureWindowTarget>> {
    auto w = TRY(windows->Get());
    return listCaptureWindowTargets(*w, static_cast<uint32_t>(::getpid()));
  };
  d.captureWindow = [windowCapture](uint64_t hwnd) -> base::Result<vision::Image> {
    vision::WindowCapturer capturer(TRY(windowCapture->Get()));
    // A capture at the user's request: it waits a while for a window asked to draw itself, and
    // what it set up goes soon after.
    auto img = vision::ReadOnceDrawn([&] { return capturer.CaptureWindowHWND(hwnd); }, vision::kAskedDrawnWait);
    capturer.ReleaseWindow(hwnd);
    return img;
  };
  d.windowShown = [windowCapture](uint64_t hwnd) -> base::Error {
    return vision::WindowCapturer(TRY(windowCapture->Get())).CheckShown(hwnd);
  };
  d.selector = out.selector;
  d.newOverlayWindow = [liftMinSize] { return NewX11RegionOverlayWindow("", 0, liftMinSize); };
  out.screen = d.captureProvider;
  out.listTargets = d.listTargets;
  out.captureWindow = d.captureWindow;
  out.cursor = NewX11CursorPosition();
  out.service = std::make_shared<VisionDesktopService>(std::move(d));
  return out;
}

VisionWindowShell VisionWindowShellOf(ShellLink& shell) {
  return {[&shell] { shell.Use([](platform::ShellContext& ctx) { ctx.HideWindow(); }); },
          [&shell] { shell.Use([](platform::ShellContext& ctx) { ctx.ShowWindow(); }); }};
}

}  // namespace ombrel::app
