// One window's image on X11: its off-screen pixmap through the compositing extension (it holds
// the window's pixels even when other windows cover it), the window's visible pixels, or its
// rectangle cut from the root window.
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

#include <mutex>

#include "platform/capture/x11_raster.h"

namespace ombrel::platform::capture {
namespace {

Raster BlankRaster(int64_t w, int64_t h) {
  return Raster{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0)};
}

class X11WindowCapture final : public WindowCaptureBackend {
 public:
  explicit X11WindowCapture(DisplayPtr d) : d_(std::move(d)) {
    int ev = 0, er = 0;
    has_composite_ = XCompositeQueryExtension(d_.get(), &ev, &er);
  }

  base::Result<WindowGeometry> Geometry(uint64_t window) override {
    std::lock_guard lk(mu_);
    Display* d = d_.get();
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(d, window, &attr)) return base::Failf("window {} not found", window);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return WindowGeometry{x, y, attr.width, attr.height, attr.map_state == IsViewable};
  }

  base::Result<Raster> CompositePixmap(uint64_t window, int64_t w, int64_t h) override {
    std::lock_guard lk(mu_);
    if (!has_composite_) return base::Failf("the compositing extension is not available");
    Display* d = d_.get();
    // Automatic redirection keeps the window painted on screen while its pixmap exists, and
    // leaves any compositing manager's own redirection alone.
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
    Pixmap pixmap = XCompositeNameWindowPixmap(d, window);
    XSync(d, False);
    XImage* img = XGetImage(d, pixmap, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    XFreePixmap(d, pixmap);
    XCompositeUnredirectWindow(d, window, CompositeRedirectAutomatic);
    XSync(d, False);
    if (!img) return base::Failf("composite pixmap of window {} unavailable", window);
    Raster out = BlankRaster(w, h);
    CopyXImage(*img, out, 0, 0);
    XDestroyImage(img);
    return out;
  }

  base::Result<Raster> WindowImage(uint64_t window, int64_t w, int64_t h) override {
    std::lock_guard lk(mu_);
    XImage* img = XGetImage(d_.get(), window, 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return base::Failf("XGetImage of window {} failed", window);
    Raster out = BlankRaster(w, h);
    CopyXImage(*img, out, 0, 0);
    XDestroyImage(img);
    return out;
  }

  base::Result<Raster> RootCrop(uint64_t window, int64_t w, int64_t h) override {
    std::lock_guard lk(mu_);
    Display* d = d_.get();
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(d, window, &attr)) return base::Failf("window {} not found", window);
    if (attr.map_state != IsViewable) return base::Failf("window {} is not on screen", window);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return GrabRoot(d, DefaultRootWindow(d), x, y, w, h);
  }

 private:
  std::mutex mu_;
  DisplayPtr d_;
  bool has_composite_ = false;
};

}  // namespace

base::Result<std::unique_ptr<WindowCaptureBackend>> OpenX11WindowCapture() {
  DisplayPtr d = OpenCaptureDisplay();
  if (!d) return base::Failf("cannot open the X display");
  return std::unique_ptr<WindowCaptureBackend>(new X11WindowCapture(std::move(d)));
}

}  // namespace ombrel::platform::capture
