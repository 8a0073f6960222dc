// Small operations on RGBA images with bounds: making, cutting, copying and comparing.
#pragma once

#include <optional>
#include <string>

#include "engine/records/geometry.h"
#include "engine/vision/image.h"

namespace ombrel::vision {


using engine::Rect;

// Bounds as minimum corner inclusive, maximum exclusive.
struct Bounds {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t Width() const { return x1 - x0; }
  int64_t Height() const { return y1 - y0; }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};
Bounds BoundsOf(const Image& img);
Bounds BoundsOf(const Rect& r);
Bounds Intersect(const Bounds& a, const Bounds& b);
// "(x0,y0)-(x1,y1)".
std::string FormatBounds(const Bounds& b);

// A zero-filled (transparent black) image with these bounds.
Image NewImage(const Bounds& b);
// A copy of the part of img inside b (b clipped to img), with bounds b's clipped rectangle;
// `origin_zero` moves the copy's bounds to (0, 0).
Image CropImage(const Image& img, const Bounds& b, bool origin_zero);
// Copies src's pixels inside `area` into dst at the same coordinates (area clipped to both).
void CopyArea(Image& dst, const Image& src, const Bounds& area);
// Fills every pixel of b (clipped) with one colour.
void FillArea(Image& img, const Bounds& b, uint8_t r, uint8_t g, uint8_t b_, uint8_t a);

inline const uint8_t* PixelAt(const Image& img, int64_t x, int64_t y) {
  return img.Pixels.data() + ((y - img.Y) * img.Width + (x - img.X)) * 4;
}
inline uint8_t* PixelAt(Image& img, int64_t x, int64_t y) {
  return img.Pixels.data() + ((y - img.Y) * img.Width + (x - img.X)) * 4;
}

// Rounding to the nearest integer, halves away from zero.
int64_t RoundHalfAway(double v);

}  // namespace ombrel::vision
