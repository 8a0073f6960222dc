#include "engine/vision/window_capture.h"

#include <algorithm>

#include "engine/vision/image_ops.h"

namespace ombrel::vision {

bool isUniformCapture(const Image* img) {
  if (!img || img->Width <= 0 || img->Height <= 0) return true;
  const int64_t n = std::min<int64_t>({8, img->Width, img->Height});
  if (n < 2) return true;
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      const int64_t x = img->X + ((img->Width - 1) * j) / (n - 1);
      const int64_t y = img->Y + ((img->Height - 1) * i) / (n - 1);
      const uint8_t* p = PixelAt(*img, x, y);
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min<int>(lo[c], p[c]);
        hi[c] = std::max<int>(hi[c], p[c]);
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    if (hi[c] - lo[c] > 12) return false;
  }
  return true;
}

WindowCapturer::WindowCapturer(std::shared_ptr<platform::capture::WindowCaptureBackend> backend)
    : backend_(std::move(backend)) {}

base::Result<Image> WindowCapturer::CaptureWindowHWND(uint64_t window) {
  if (window == 0) return base::Failf("invalid window handle");
  auto geo = backend_->Geometry(window);
  const int64_t w = geo ? geo->width : 0, h = geo ? geo->height : 0;
  if (w <= 0 || h <= 0) return base::Failf("invalid window dimensions: {}x{}", w, h);
  using Method = base::Result<platform::capture::Raster> (platform::capture::WindowCaptureBackend::*)(
      uint64_t, int64_t, int64_t);
  const Method methods[] = {&platform::capture::WindowCaptureBackend::CompositePixmap,
                            &platform::capture::WindowCaptureBackend::WindowImage,
                            &platform::capture::WindowCaptureBackend::RootCrop};
  for (Method m : methods) {
    auto r = ((*backend_).*m)(window, w, h);
    if (!r) continue;
    Image img;
    img.Width = r->width;
    img.Height = r->height;
    img.Pixels = std::move(r->pixels);
    if (!isUniformCapture(&img)) return img;
  }
  return base::Failf("window capture produced no usable image");
}

}  // namespace ombrel::vision
