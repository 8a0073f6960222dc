// Keys and mouse buttons our input holds down right now. Every synthesiser the engine sends
// through is wrapped in a tracker; when the process is interrupted, ReleaseAllHeldInput lets go
// of everything still held, so a game is never left with a key pressed after we are gone.
#pragma once

#include <memory>

#include "platform/input/input_synth.h"

namespace ombrel::platform {

// Passes every operation on to next and remembers what is down until it is let go.
std::shared_ptr<InputSynth> TrackHeldInput(std::shared_ptr<InputSynth> next);

// Lets go of every key and button held through any tracker (keys first, newest first, then
// buttons), and reports how many were released. Safe from any thread, any number of times.
size_t ReleaseAllHeldInput();

}  // namespace ombrel::platform
