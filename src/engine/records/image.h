// A decoded raster image as captures produce it and the vision code consumes it.
#pragma once

#include <cstdint>
#include <vector>

namespace ombrel::engine {

// 8-bit RGBA, rows top to bottom, no padding: Pixels holds Width * Height * 4 bytes.
struct Image {
  int64_t Width = 0;
  int64_t Height = 0;
  std::vector<uint8_t> Pixels{};
};

}  // namespace ombrel::engine
