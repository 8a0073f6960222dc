// Reads of one window shared between its watchers: a watcher that reads the same part of a
// window another read moments ago takes that frame, so that the watchers of one window hold one
// copy of it per cycle (their schedules differ only by the jitter) and the window is read once.
#pragma once

#include <chrono>

#include "base/time/clock.h"
#include "engine/vision/window_capture.h"

namespace ombrel::vision {

// read, with reads of a window's same part within `window` of each other served by the first.
// A read in progress is waited for by those of the same window; failures are never shared, nor
// a frame the kept frames' `budget` (bytes, 0: none; see HoldFrame) has no room for.
// window <= 0: read itself.
CaptureWindowPartFunc ShareWindowPartReads(CaptureWindowPartFunc read, base::Clock* clock,
                                           std::chrono::nanoseconds window, size_t budget = 0);

}  // namespace ombrel::vision
