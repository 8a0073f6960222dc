// PNG encoding and decoding of RGBA images (libpng), and the base64 form the gateway takes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/vision/image.h"

namespace ombrel::vision {

// Decoded images larger than this many pixels on a side are refused.
inline constexpr int64_t kMaxDecodedSide = 16384;

base::Result<std::string> EncodePNG(const Image& img);
// The image's bounds start at (0, 0).
base::Result<Image> DecodePNG(std::string_view data);
// Standard base64 of the PNG bytes.
base::Result<std::string> EncodePNGBase64(const Image& img);

}  // namespace ombrel::vision
