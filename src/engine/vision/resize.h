// Lanczos-3 resampling of RGBA images. Our own: the filter's support and weights are fixed by
// what the gateway's images and the hash expect, and the image libraries packaged here either
// lack a Lanczos filter (libpng, libjpeg) or would bring a whole image stack for one function.
#pragma once

#include "engine/vision/image.h"

namespace ombrel::vision {

// A new width x height image (both at least 1) with bounds from (0, 0); the filter widens with
// the scale when shrinking, so every source pixel contributes. Channels are filtered
// independently on straight (non-premultiplied) values.
Image ResizeLanczos3(const Image& src, int64_t width, int64_t height);

// Bilinear resampling (pixel centres aligned), used where a cheap, smooth scale serves.
Image ResizeBilinear(const Image& src, int64_t width, int64_t height);

}  // namespace ombrel::vision
