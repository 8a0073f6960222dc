#include "engine/vision/image_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ombrel::vision {

Bounds BoundsOf(const Image& img) { return {img.X, img.Y, img.X + img.Width, img.Y + img.Height}; }
Bounds BoundsOf(const Rect& r) { return {r.X, r.Y, r.X + r.Width, r.Y + r.Height}; }

Bounds Intersect(const Bounds& a, const Bounds& b) {
  Bounds out{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (out.Empty()) return {};
  return out;
}

std::string FormatBounds(const Bounds& b) {
  return fmt::format("({},{})-({},{})", b.x0, b.y0, b.x1, b.y1);
}

Image NewImage(const Bounds& b) {
  Image img;
  img.X = b.x0;
  img.Y = b.y0;
  img.Width = std::max<int64_t>(0, b.Width());
  img.Height = std::max<int64_t>(0, b.Height());
  img.Pixels.assign(static_cast<size_t>(img.Width * img.Height * 4), 0);
  return img;
}

Image CropImage(const Image& img, const Bounds& b, bool origin_zero) {
  const Bounds c = Intersect(BoundsOf(img), b);
  Image out;
  out.X = origin_zero ? 0 : c.x0;
  out.Y = origin_zero ? 0 : c.y0;
  out.Width = c.Width();
  out.Height = c.Height();
  // The rows fill the whole crop: no need to clear it first.
  const size_t row = static_cast<size_t>(c.Width() * 4);
  out.Pixels.reserve(row * static_cast<size_t>(c.Height()));
  for (int64_t y = c.y0; y < c.y1; ++y) {
    const uint8_t* from = PixelAt(img, c.x0, y);
    out.Pixels.insert(out.Pixels.end(), from, from + row);
  }
  return out;
}

void CopyArea(Image& dst, const Image& src, const Bounds& area) {
  Bounds c = Intersect(Intersect(BoundsOf(dst), BoundsOf(src)), area);
  if (c.Empty()) return;
  const size_t row = static_cast<size_t>(c.Width() * 4);
  for (int64_t y = c.y0; y < c.y1; ++y) std::memcpy(PixelAt(dst, c.x0, y), PixelAt(src, c.x0, y), row);
}

void FillArea(Image& img, const Bounds& b, uint8_t r, uint8_t g, uint8_t bl, uint8_t a) {
  Bounds c = Intersect(BoundsOf(img), b);
  for (int64_t y = c.y0; y < c.y1; ++y) {
    uint8_t* p = PixelAt(img, c.x0, y);
    for (int64_t x = c.x0; x < c.x1; ++x, p += 4) {
      p[0] = r;
      p[1] = g;
      p[2] = bl;
      p[3] = a;
    }
  }
}

int64_t RoundHalfAway(double v) { return static_cast<int64_t>(std::round(v)); }

}  // namespace ombrel::vision
