// A decoded raster image as captures produce it and the vision code consumes it.
#pragma once

#include <cstdint>
#include <vector>

namespace ombrel::engine {

// 8-bit RGBA (not premultiplied), rows top to bottom, no padding: Pixels holds
// Width * Height * 4 bytes. (X, Y) is the bounds' top-left corner: desktop coordinates for a
// screen capture, (0, 0) for a window capture and for every crop.
struct Image {
  int64_t Width = 0;
  int64_t Height = 0;
  std::vector<uint8_t> Pixels{};
  int64_t X = 0;
  int64_t Y = 0;
};

}  // namespace ombrel::engine
