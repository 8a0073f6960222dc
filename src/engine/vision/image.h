// The image vision works on: 8-bit RGBA (not premultiplied), rows top to bottom, no padding,
// with its bounds' top-left corner: desktop coordinates for a screen capture, (0, 0) for a
// window capture and for every crop. The engine's interfaces carry engine::Image (no corner);
// the conversions keep the pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records/image.h"

namespace ombrel::vision {

// The most pixels one capture reads or allocates (256 MiB of RGBA): twice an 8K display, far
// beyond any watcher's region or game window. A larger window or region is refused before any
// of it is read.
inline constexpr int64_t kMaxCapturePixels = int64_t{1} << 26;

struct Image {
  int64_t Width = 0;
  int64_t Height = 0;
  std::vector<uint8_t> Pixels{};
  int64_t X = 0;
  int64_t Y = 0;
};

inline engine::Image ToEngine(Image img) {
  return engine::Image{img.Width, img.Height, std::move(img.Pixels)};
}
inline Image FromEngine(engine::Image img, int64_t x = 0, int64_t y = 0) {
  return Image{img.Width, img.Height, std::move(img.Pixels), x, y};
}

}  // namespace ombrel::vision
