// PNG encoding and decoding of RGBA images (libpng), and the base64 form the gateway takes.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "engine/vision/image.h"

namespace ombrel::vision {

// Decoded images larger than this many pixels on a side, or in all, are refused before their
// pixels are read: an 8K screen (7680 x 4320) fits, and the decoded RGBA stays under 128 MiB.
inline constexpr int64_t kMaxDecodedSide = 16384;
inline constexpr int64_t kMaxDecodedPixels = int64_t{1} << 25;

base::Result<std::string> EncodePNG(const Image& img);
// The image's bounds start at (0, 0).
base::Result<Image> DecodePNG(std::string_view data);
// Standard base64 of the PNG bytes.
base::Result<std::string> EncodePNGBase64(const Image& img);

}  // namespace ombrel::vision
