// The frames watchers keep between cycles, held once: watchers of one window that read the same
// pixels keep one copy of them, not one each (a 4K window's frame is 33 MB).
#pragma once

#include <memory>

#include "engine/vision/image.h"

namespace ombrel::vision {

// A kept copy of img's pixels (at 0,0), shared with every other kept frame of equal pixels.
std::shared_ptr<const Image> HoldFrame(const Image& img);
// The pixels of all frames kept now, in bytes (each counted once).
size_t HeldFrameBytes();

}  // namespace ombrel::vision
