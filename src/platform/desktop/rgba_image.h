// A decoded image: 8-bit red, green, blue and alpha per pixel (not premultiplied), rows top down.
#pragma once

#include <cstdint>
#include <vector>

namespace ombrel::platform {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
};

}  // namespace ombrel::platform
