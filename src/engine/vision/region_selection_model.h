// The state behind the desktop region selector: a press, the drags that follow and the release
// become drawing a new selection, moving it, or resizing it by an edge or a corner, always
// inside the capture surface. It draws nothing and has no lock: its owner serialises it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/records/geometry.h"

namespace ombrel::vision {

enum class desktopRegionDragMode : uint8_t {
  none = 0, drawing, move, top, topRight, right, bottomRight, bottom, bottomLeft, left, topLeft,
};

struct desktopRegionPoint {
  int64_t X = 0, Y = 0;
};

int64_t clampDesktopRegionCoordinate(int64_t value, int64_t max);
int64_t absDesktopRegionCoordinate(int64_t value);

class desktopRegionSelectionModel {
 public:
  // initial: a selection already clamped into the surface, or null.
  desktopRegionSelectionModel(int64_t width, int64_t height, std::string selection_mode,
                              int64_t max_pixels, const engine::Rect* initial);

  void PointerDown(int64_t x, int64_t y);
  void PointerMove(int64_t x, int64_t y);
  void PointerUp();
  void Reset();
  // The selection, when there is one of positive size.
  bool Selection(engine::Rect* out) const;
  bool Oversized() const;
  desktopRegionDragMode dragMode() const { return dragMode_; }

 private:
  desktopRegionDragMode hitTest(int64_t x, int64_t y) const;
  void moveTo(int64_t x, int64_t y);
  void resizeTo(int64_t x, int64_t y);

  int64_t width_, height_;
  std::string selectionMode_;
  int64_t maxPixels_;
  engine::Rect rect_{};
  bool hasSelection_ = false;
  desktopRegionDragMode dragMode_ = desktopRegionDragMode::none;
  desktopRegionPoint anchor_{};
  engine::Rect origin_{};
};

}  // namespace ombrel::vision
