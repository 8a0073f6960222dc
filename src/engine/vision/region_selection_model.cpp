#include "engine/vision/region_selection_model.h"

#include <algorithm>

namespace ombrel::vision {
namespace {

constexpr int64_t kEdgeMargin = 8;
constexpr int64_t kMinResize = 10;

using Mode = desktopRegionDragMode;

bool Moves(Mode m, Mode a, Mode b, Mode c) { return m == a || m == b || m == c; }

}  // namespace

int64_t clampDesktopRegionCoordinate(int64_t value, int64_t max) {
  if (value < 0 || max < 0) return 0;
  return std::min(value, max);
}

int64_t absDesktopRegionCoordinate(int64_t value) { return value < 0 ? -value : value; }

desktopRegionSelectionModel::desktopRegionSelectionModel(int64_t width, int64_t height,
                                                         std::string selection_mode,
                                                         int64_t max_pixels,
                                                         const engine::Rect* initial)
    : width_(width), height_(height), selectionMode_(std::move(selection_mode)), maxPixels_(max_pixels) {
  if (initial) {
    rect_ = *initial;
    hasSelection_ = true;
  }
}

bool desktopRegionSelectionModel::Selection(engine::Rect* out) const {
  if (hasSelection_ && rect_.Width > 0 && rect_.Height > 0) {
    if (out) *out = rect_;
    return true;
  }
  if (out) *out = {};
  return false;
}

bool desktopRegionSelectionModel::Oversized() const {
  engine::Rect r;
  return maxPixels_ > 0 && Selection(&r) && r.Width * r.Height > maxPixels_;
}

desktopRegionDragMode desktopRegionSelectionModel::hitTest(int64_t x, int64_t y) const {
  engine::Rect r;
  if (!Selection(&r)) return Mode::none;
  const int64_t l = r.X, t = r.Y, rt = r.X + r.Width, b = r.Y + r.Height;
  auto near = [](int64_t v, int64_t edge) { return absDesktopRegionCoordinate(v - edge) <= kEdgeMargin; };
  const bool nl = near(x, l), nr = near(x, rt), nt = near(y, t), nb = near(y, b);
  const bool hspan = l - kEdgeMargin <= x && x <= rt + kEdgeMargin;
  const bool vspan = t - kEdgeMargin <= y && y <= b + kEdgeMargin;
  if (nl && nt) return Mode::topLeft;
  if (nr && nt) return Mode::topRight;
  if (nr && nb) return Mode::bottomRight;
  if (nl && nb) return Mode::bottomLeft;
  if (nt && hspan) return Mode::top;
  if (nr && vspan) return Mode::right;
  if (nb && hspan) return Mode::bottom;
  if (nl && vspan) return Mode::left;
  if (l <= x && x <= rt && t <= y && y <= b) return Mode::move;
  return Mode::none;
}

void desktopRegionSelectionModel::PointerDown(int64_t x, int64_t y) {
  x = clampDesktopRegionCoordinate(x, width_ - 1);
  y = clampDesktopRegionCoordinate(y, height_ - 1);
  if (selectionMode_ == "pixel") {
    rect_ = {x, y, 1, 1};
    hasSelection_ = true;
    dragMode_ = Mode::none;
    return;
  }
  anchor_ = {x, y};
  origin_ = rect_;
  dragMode_ = hitTest(x, y);
  if (dragMode_ != Mode::none) return;
  rect_ = {x, y, 0, 0};
  hasSelection_ = true;
  origin_ = {x, y, 0, 0};
  dragMode_ = Mode::drawing;
}

void desktopRegionSelectionModel::PointerMove(int64_t x, int64_t y) {
  if (dragMode_ == Mode::none) return;
  x = clampDesktopRegionCoordinate(x, width_ - 1);
  y = clampDesktopRegionCoordinate(y, height_ - 1);
  switch (dragMode_) {
    case Mode::drawing:
      rect_ = {std::min(x, anchor_.X), std::min(y, anchor_.Y),
               std::max<int64_t>(absDesktopRegionCoordinate(x - anchor_.X), 1),
               std::max<int64_t>(absDesktopRegionCoordinate(y - anchor_.Y), 1)};
      return;
    case Mode::move:
      moveTo(x, y);
      return;
    default:
      resizeTo(x, y);
  }
}

void desktopRegionSelectionModel::moveTo(int64_t x, int64_t y) {
  rect_.X = clampDesktopRegionCoordinate(origin_.X + (x - anchor_.X), width_ - origin_.Width);
  rect_.Y = clampDesktopRegionCoordinate(origin_.Y + (y - anchor_.Y), height_ - origin_.Height);
}

void desktopRegionSelectionModel::resizeTo(int64_t x, int64_t y) {
  int64_t l = origin_.X, t = origin_.Y, r = origin_.X + origin_.Width, b = origin_.Y + origin_.Height;
  const Mode m = dragMode_;
  if (Moves(m, Mode::left, Mode::bottomLeft, Mode::topLeft)) l = clampDesktopRegionCoordinate(x, r - kMinResize);
  if (Moves(m, Mode::right, Mode::topRight, Mode::bottomRight)) r = std::max(l + kMinResize, std::min(x, width_));
  if (Moves(m, Mode::top, Mode::topRight, Mode::topLeft)) t = clampDesktopRegionCoordinate(y, b - kMinResize);
  if (Moves(m, Mode::bottom, Mode::bottomRight, Mode::bottomLeft)) b = std::max(t + kMinResize, std::min(y, height_));
  rect_ = {l, t, r - l, b - t};
}

void desktopRegionSelectionModel::PointerUp() {
  dragMode_ = Mode::none;
  if (rect_.Width <= 0 || rect_.Height <= 0) {
    hasSelection_ = false;
    rect_ = {};
  }
}

void desktopRegionSelectionModel::Reset() {
  rect_ = {};
  hasSelection_ = false;
  dragMode_ = Mode::none;
}

}  // namespace ombrel::vision
