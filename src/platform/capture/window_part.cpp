#include <algorithm>
#include <map>

#include "platform/capture/capture_backend.h"

namespace ombrel::platform::capture {

base::Result<WindowPart> ReadWindowPart(const RectReader& read, int64_t width, int64_t height,
                                        const CaptureBounds& part, const std::vector<SamplePoint>& points) {
  const CaptureBounds c{std::clamp<int64_t>(part.x0, 0, width), std::clamp<int64_t>(part.y0, 0, height),
                        std::clamp<int64_t>(part.x1, 0, width), std::clamp<int64_t>(part.y1, 0, height)};
  if (c.Width() <= 0 || c.Height() <= 0) return base::Failf("invalid capture part");
  WindowPart out;
  auto r = read(c.x0, c.y0, c.Width(), c.Height());
  if (!r) return base::Fail(r.error());
  out.part = std::move(*r);
  out.samples.resize(points.size());
  auto inside = [&](const SamplePoint& p) { return p.x >= c.x0 && p.x < c.x1 && p.y >= c.y0 && p.y < c.y1; };
  auto at = [](const Raster& r, int64_t x, int64_t y) {
    const uint8_t* p = r.pixels.data() + (y * r.width + x) * 4;
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  std::map<int64_t, std::pair<int64_t, int64_t>> rows;  // y -> the x span of its outside points
  for (size_t i = 0; i < points.size(); ++i) {
    const SamplePoint& p = points[i];
    if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) return base::Failf("sample point outside the image");
    if (inside(p)) {
      out.samples[i] = at(out.part, p.x - c.x0, p.y - c.y0);
      continue;
    }
    auto [it, fresh] = rows.try_emplace(p.y, p.x, p.x + 1);
    if (!fresh) it->second = {std::min(it->second.first, p.x), std::max(it->second.second, p.x + 1)};
  }
  for (const auto& [y, span] : rows) {
    auto row = read(span.first, y, span.second - span.first, 1);
    if (!row) return base::Fail(row.error());
    for (size_t i = 0; i < points.size(); ++i) {
      if (points[i].y == y && !inside(points[i])) out.samples[i] = at(*row, points[i].x - span.first, 0);
    }
  }
  return out;
}

base::Result<WindowPart> WindowCaptureBackend::ReadPart(WindowMethod method, uint64_t window, int64_t width,
                                                        int64_t height, const CaptureBounds& part,
                                                        const std::vector<SamplePoint>& points) {
  base::Result<Raster> whole = method == WindowMethod::kCompositePixmap ? CompositePixmap(window, width, height)
                               : method == WindowMethod::kWindowImage   ? WindowImage(window, width, height)
                                                                        : RootCrop(window, width, height);
  if (!whole) return base::Fail(whole.error());
  if (whole->width <= 0 || whole->height <= 0) return base::Failf("empty window image");
  const Raster& img = *whole;
  auto cut = [&](int64_t x, int64_t y, int64_t w, int64_t h) -> base::Result<Raster> {
    Raster r{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4))};
    for (int64_t row = 0; row < h; ++row) {
      std::copy_n(img.pixels.data() + ((y + row) * img.width + x) * 4, w * 4, r.pixels.data() + row * w * 4);
    }
    return r;
  };
  return ReadWindowPart(cut, img.width, img.height, part, points);
}

}  // namespace ombrel::platform::capture
