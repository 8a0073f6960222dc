// How much two frames differ: the share of visibly changed pixels and the 64-bit perceptual
// hash. Our own: the hash is only compared with hashes made by this same code, and the change
// share has its own channel rule; no packaged library gives either as stated.
#pragma once

#include <cstdint>

#include "base/errors/error.h"
#include "engine/vision/image.h"

namespace ombrel::vision {

inline constexpr int kChangedChannelDelta = 12;

// Pixels whose largest red, green or blue difference is at least `delta`; alpha is ignored.
// Both images need equal, non-empty bounds.
base::Result<int64_t> materiallyChangedPixelCount(const Image* prev, const Image* cur, int delta);
// That count as a percent of the pixels.
base::Result<double> materiallyChangedPixelPercent(const Image* prev, const Image* cur, int delta);

// The DCT hash: 64 x 64 bilinear grey, 2-D DCT, the 8 x 8 lowest frequencies against their
// median; coefficient i sets bit 63 - i.
base::Result<uint64_t> computePHash(const Image* img);
int HashDistance(uint64_t a, uint64_t b);

}  // namespace ombrel::vision
