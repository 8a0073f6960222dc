#include "engine/vision/window_capture.h"

#include <algorithm>

#include "engine/vision/image_ops.h"

namespace ombrel::vision {

namespace cap = platform::capture;

WindowCapturer::WindowCapturer(std::shared_ptr<cap::WindowCaptureBackend> backend) : backend_(std::move(backend)) {}

base::Result<Image> WindowCapturer::CaptureWindowHWND(uint64_t window) { return CaptureWindowPart(window, nullptr); }

base::Result<Image> WindowCapturer::CaptureWindowPart(uint64_t window, const WindowPartFunc& part) {
  if (window == 0) return base::Failf("invalid window handle");
  auto geo = backend_->Geometry(window);
  if (!geo) return base::Fail(geo.error());
  const int64_t w = geo->width, h = geo->height;
  if (w <= 0 || h <= 0) return base::Failf("invalid window dimensions: {}x{}", w, h);
  const Bounds whole{0, 0, w, h};
  Bounds want = whole;
  if (part) {
    if (auto p = part(w, h)) want = Intersect(*p, whole);
    if (want.Empty()) want = whole;
  }
  if (want.Width() > kMaxCapturePixels / want.Height()) {
    return base::Failf("window of {}x{} is too large to capture (at most {} pixels)", want.Width(), want.Height(),
                       kMaxCapturePixels);
  }
  for (cap::WindowMethod m :
       {cap::WindowMethod::kCompositePixmap, cap::WindowMethod::kWindowImage, cap::WindowMethod::kRootCrop}) {
    auto r = backend_->ReadPart(m, window, w, h, {want.x0, want.y0, want.x1, want.y1});
    if (!r) continue;
    Image img;
    img.Width = r->width;
    img.Height = r->height;
    img.Pixels = std::move(r->pixels);
    return img;
  }
  return base::Failf("window capture produced no usable image");
}

void WindowCapturer::ReleaseWindow(uint64_t window) { backend_->Release(window); }

}  // namespace ombrel::vision
