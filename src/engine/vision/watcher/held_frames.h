// The frames watchers keep between cycles, held once: watchers of one window that read the same
// pixels keep one copy of them, not one each (a 4K window's frame is 33 MB).
#pragma once

#include <memory>

#include "engine/vision/image.h"

namespace ombrel::vision {

// A kept copy of img's pixels (at 0,0), shared with every other kept frame of equal pixels.
// With a `budget` (bytes; 0: none), none when a new copy would take the frames kept now past it:
// all watchers together keep at most that much, and one over it waits for a later cycle.
std::shared_ptr<const Image> HoldFrame(const Image& img, size_t budget = 0);
// The pixels of all frames kept now, in bytes (each counted once).
size_t HeldFrameBytes();

}  // namespace ombrel::vision
