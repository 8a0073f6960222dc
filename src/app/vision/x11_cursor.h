// The mouse cursor in screen pixels, the coordinates of the display list.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace ombrel::app {

// The pointer on the default screen's root, over a connection of its own opened on first use
// (and again after a failed open); (0, 0) without a display.
std::function<std::pair<int64_t, int64_t>()> NewX11CursorPosition();

}  // namespace ombrel::app
