#include "engine/vision/focus_context.h"

#include <algorithm>

#include "base/text/unicode.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/preprocess.h"
#include "engine/vision/resize.h"

namespace ombrel::vision {
namespace {

constexpr int64_t kFullMaxW = 931, kFullMaxH = 905;
constexpr int64_t kSelMaxW = 621, kSelMaxH = 905;
constexpr int64_t kMargin = 16;
constexpr size_t kOCRTextLimit = 1000;

bool SelectionInside(const Image& img, Point smin, Point smax) {
  const Bounds b = BoundsOf(img);
  return !b.Empty() && smax.X > smin.X && smax.Y > smin.Y && smin.X >= b.x0 && smin.Y >= b.y0 &&
         smax.X <= b.x1 && smax.Y <= b.y1;
}

void Place(Image& canvas, const Image& pane, int64_t x, int64_t y) {
  Image moved;
  moved.Width = pane.Width;
  moved.Height = pane.Height;
  moved.X = x;
  moved.Y = y;
  moved.Pixels = pane.Pixels;
  CopyArea(canvas, moved, BoundsOf(moved));
}

}  // namespace

std::optional<Image> cropFocusSelection(const Image* img, Point smin, Point smax) {
  if (!img || !SelectionInside(*img, smin, smax)) return std::nullopt;
  return CropImage(*img, {smin.X, smin.Y, smax.X, smax.Y}, true);
}

std::optional<Image> resizeFocusPane(const Image* img, int64_t a, int64_t b, bool enlarge) {
  if (!img || img->Width <= 0 || img->Height <= 0 || a <= 0 || b <= 0) return std::nullopt;
  double scale = std::min(static_cast<double>(a) / img->Width, static_cast<double>(b) / img->Height);
  if (!enlarge && scale > 1) scale = 1;
  const int64_t w = std::max<int64_t>(1, RoundHalfAway(img->Width * scale));
  const int64_t h = std::max<int64_t>(1, RoundHalfAway(img->Height * scale));
  if (w == img->Width && h == img->Height && img->X == 0 && img->Y == 0) return *img;
  if (w == img->Width && h == img->Height) return CropImage(*img, BoundsOf(*img), true);
  return ResizeLanczos3(*img, w, h);
}

void drawRectangleOutline(Image* canvas, Point min, Point max, int64_t t, uint8_t r,
                          uint8_t g, uint8_t b, uint8_t a) {
  if (!canvas || t <= 0) return;
  const Bounds area = Intersect(BoundsOf(*canvas), {min.X, min.Y, max.X, max.Y});
  if (area.Empty()) return;
  for (int64_t i = 0; i < t; ++i) {
    int64_t l = area.x0 + i, rt = area.x1 - i, tp = area.y0 + i, bt = area.y1 - i;
    if (l > rt) std::swap(l, rt);
    if (tp > bt) std::swap(tp, bt);
    if (rt <= l || bt <= tp) return;
    FillArea(*canvas, {l, tp, rt, tp + 1}, r, g, b, a);
    FillArea(*canvas, {l, bt - 1, rt, bt}, r, g, b, a);
    FillArea(*canvas, {l, tp, l + 1, bt}, r, g, b, a);
    FillArea(*canvas, {rt - 1, tp, rt, bt}, r, g, b, a);
  }
}

base::Result<Image> buildFocusContextComposite(const Image* img, Point smin, Point smax) {
  if (!img) return base::Failf("focus context: full-window image is required");
  if (!SelectionInside(*img, smin, smax)) {
    return base::Failf("focus context: selection must be inside the full-window image");
  }
  auto p1 = resizeFocusPane(img, kFullMaxW, kFullMaxH, false);
  auto sel = cropFocusSelection(img, smin, smax);
  auto p2 = sel ? resizeFocusPane(&*sel, kSelMaxW, kSelMaxH, true) : std::nullopt;
  if (!p1 || !p2) return base::Failf("focus context: could not prepare image panes");
  const int64_t w1 = p1->Width, h1 = p1->Height, w2 = p2->Width, h2 = p2->Height;
  const int64_t m = std::max(h1, h2);
  Image canvas = NewImage({0, 0, w1 + w2 + 3 * kMargin, m + 2 * kMargin});
  FillArea(canvas, BoundsOf(canvas), 12, 16, 24, 255);
  const int64_t t1 = (m - h1 + 2 * kMargin) / 2, t2 = (m - h2 + 2 * kMargin) / 2;
  Place(canvas, *p1, kMargin, t1);
  Place(canvas, *p2, w1 + 2 * kMargin, t2);
  const double sx = static_cast<double>(w1) / img->Width, sy = static_cast<double>(h1) / img->Height;
  Point a{kMargin + RoundHalfAway((smin.X - img->X) * sx), t1 + RoundHalfAway((smin.Y - img->Y) * sy)};
  Point b{kMargin + RoundHalfAway((smax.X - img->X) * sx), t1 + RoundHalfAway((smax.Y - img->Y) * sy)};
  drawRectangleOutline(&canvas, {std::min(a.X, b.X), std::min(a.Y, b.Y)},
                       {std::max(a.X, b.X), std::max(a.Y, b.Y)}, 4, 239, 38, 38, 255);
  drawRectangleOutline(&canvas, {w1 + 2 * kMargin, t2}, {w1 + 2 * kMargin + w2, t2 + h2}, 2, 225, 231, 239, 255);
  return canvas;
}

std::string normaliseFocusOCRText(std::string_view text) {
  const std::string joined = CollapseWhiteSpace(text);
  std::string out;
  size_t count = 0;
  for (base::CodePoint c : base::CodePoints(joined)) {
    if (count++ == kOCRTextLimit) break;
    out.append(joined.substr(c.offset, c.width));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace ombrel::vision
