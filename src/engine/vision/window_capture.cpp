#include "engine/vision/window_capture.h"

#include <algorithm>

#include "engine/vision/image_ops.h"

namespace ombrel::vision {

namespace cap = platform::capture;

std::vector<cap::SamplePoint> uniformSampleGrid(const Bounds& b) {
  std::vector<cap::SamplePoint> out;
  const int64_t w = b.Width(), h = b.Height();
  if (w <= 0 || h <= 0) return out;
  const int64_t n = std::min<int64_t>({8, w, h});
  if (n < 2) return out;
  out.reserve(static_cast<size_t>(n * n));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) out.push_back({b.x0 + ((w - 1) * j) / (n - 1), b.y0 + ((h - 1) * i) / (n - 1)});
  }
  return out;
}

bool uniformSamples(const std::vector<std::array<uint8_t, 3>>& samples) {
  if (samples.empty()) return true;
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (const auto& p : samples) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min<int>(lo[c], p[c]);
      hi[c] = std::max<int>(hi[c], p[c]);
    }
  }
  for (int c = 0; c < 3; ++c) {
    if (hi[c] - lo[c] > 12) return false;
  }
  return true;
}

bool isUniformCapture(const Image* img) {
  if (!img) return true;
  std::vector<std::array<uint8_t, 3>> samples;
  for (const auto& p : uniformSampleGrid(BoundsOf(*img))) {
    const uint8_t* px = PixelAt(*img, p.x, p.y);
    samples.push_back({px[0], px[1], px[2]});
  }
  return uniformSamples(samples);
}

WindowCapturer::WindowCapturer(std::shared_ptr<cap::WindowCaptureBackend> backend) : backend_(std::move(backend)) {}

base::Result<Image> WindowCapturer::CaptureWindowHWND(uint64_t window) { return CaptureWindowPart(window, nullptr); }

base::Result<Image> WindowCapturer::CaptureWindowPart(uint64_t window, const WindowPartFunc& part) {
  if (window == 0) return base::Failf("invalid window handle");
  auto geo = backend_->Geometry(window);
  const int64_t w = geo ? geo->width : 0, h = geo ? geo->height : 0;
  if (w <= 0 || h <= 0) return base::Failf("invalid window dimensions: {}x{}", w, h);
  const Bounds whole{0, 0, w, h};
  Bounds want = whole;
  if (part) {
    if (auto p = part(w, h)) want = Intersect(*p, whole);
    if (want.Empty()) want = whole;
  }
  // The blank test judges the whole window, whatever part of it is wanted.
  const auto grid = uniformSampleGrid(whole);
  for (cap::WindowMethod m :
       {cap::WindowMethod::kCompositePixmap, cap::WindowMethod::kWindowImage, cap::WindowMethod::kRootCrop}) {
    auto r = backend_->ReadPart(m, window, w, h, {want.x0, want.y0, want.x1, want.y1}, grid);
    if (!r || uniformSamples(r->samples)) continue;
    Image img;
    img.Width = r->part.width;
    img.Height = r->part.height;
    img.Pixels = std::move(r->part.pixels);
    return img;
  }
  return base::Failf("window capture produced no usable image");
}

}  // namespace ombrel::vision
