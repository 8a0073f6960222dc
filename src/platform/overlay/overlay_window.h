// The window that shows the working indicator: a borderless, always-on-top, click-through
// square that never takes the focus. Update and Close may be called from any thread; the
// window itself belongs to a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::platform::overlay {

class workingOverlayWindow {
 public:
  virtual ~workingOverlayWindow() = default;
  // Ends the window thread and waits for it; later calls only wait.
  virtual void Close() = 0;
  // Show or hide; position is one of the nine texts, opacity a percentage (normalised here).
  virtual void Update(bool show, std::string_view position, int64_t opacity) = 0;
};

// What the window thread applied, for tests: the state and, when shown, where and how large.
struct AppliedOverlayState {
  bool show = false;
  std::string position;
  uint8_t alpha = 255;
  bool placed = false;
  int64_t x = 0, y = 0, side = 0;
};

struct OverlayWindowOptions {
  std::string display;  // empty: $DISPLAY
  bool headless = false;  // no window at all (the program runs without a display)
  // Called on the window thread after each applied state; test use.
  std::function<void(const AppliedOverlayState&)> onApplied;
};

// Starts the window thread at once. Without a display (or a 32-bit visual) the thread ends at
// once: updates are then stored and nothing is shown, and StartError says why.
std::unique_ptr<workingOverlayWindow> newWorkingOverlayWindow(OverlayWindowOptions options = {});

// Why the window thread of w could not show anything, once it has ended for that reason.
base::Error WorkingOverlayStartError(workingOverlayWindow& w);

// The X window of the overlay (0 while there is none), test use.
uint64_t WorkingOverlayXWindow(workingOverlayWindow& w);

}  // namespace ombrel::platform::overlay
