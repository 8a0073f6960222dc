// PNG reading and writing (libpng), for icons: images up to 1024 × 1024 are read.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/desktop/rgba_image.h"

namespace ombrel::platform {

inline constexpr int kMaxPngSide = 1024;

base::Result<RgbaImage> DecodePng(std::string_view data);
base::Result<std::string> EncodePng(const RgbaImage& image);

}  // namespace ombrel::platform
