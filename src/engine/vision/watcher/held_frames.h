// The frames watchers keep between cycles, held once: watchers of one window that read the same
// pixels keep one copy of them, not one each (a 4K window's frame is 33 MB). Under a budget the
// room goes round: a watcher that found none waits its turn, and the watchers keeping frames
// give theirs up in turn until it is served.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/vision/image.h"

namespace ombrel::vision {

// A watcher's place under the budget: whether it waits for room (and since when), and for how
// many of its steps it has kept room since it last waited. Copies of one watcher's memory share
// it; it leaves the queue when the last goes.
struct FrameClaim;
std::shared_ptr<FrameClaim> NewFrameClaim();

// A kept copy of img's pixels (at 0,0), shared with every other kept frame of equal pixels.
// With a `budget` (bytes; 0: none), none when a new copy would take the frames kept now, and the
// room the watchers queued before `claim` wait for, past it: all watchers together keep at most
// that much. A `claim` without room joins the queue (a frame larger than the whole budget never
// fits and does not); without a claim, nothing waits for the room. `alongside`: the bytes of
// another frame the watcher asks to keep with this one next, so the room asked for (and waited
// for) is for both; a watcher in the queue keeps its place until it has asked for that one too.
std::shared_ptr<const Image> HoldFrame(const Image& img, size_t budget = 0, FrameClaim* claim = nullptr,
                                       size_t alongside = 0);
// Whether a frame of img's size can ever be kept under `budget` (bytes; 0: none): one larger than
// the whole budget cannot, whatever the other watchers let go.
inline bool FitsFrameBudget(const Image& img, size_t budget) { return budget == 0 || img.Pixels.size() <= budget; }
// Whether the watcher of `claim` should let the frames it keeps go now (it starts afresh, and
// waits in turn): another waits for room that is not free, and this one has kept room for
// kFrameTurnSteps of its steps while others waited. Counts the step.
bool YieldFrameRoom(FrameClaim& claim, size_t budget);
inline constexpr int kFrameTurnSteps = 3;
// Whether the watcher of `claim` waits for room.
bool WaitsForFrameRoom(const FrameClaim& claim);
// The watcher of `claim` waits for something else (its window, the player) and reads nothing
// meanwhile: it leaves the queue, so no room is held for it. Whether it should also let the
// frames it keeps go: another waits for room that is not free.
bool StandAsideFromFrameRoom(FrameClaim& claim, size_t budget);
// The pixels of all frames kept now, in bytes (each counted once).
size_t HeldFrameBytes();

}  // namespace ombrel::vision
