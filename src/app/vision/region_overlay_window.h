// The application's own main window used as a region overlay: hidden, laid top-most exactly
// over a screen rectangle, shown in front, and afterwards put back as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/records/geometry.h"

namespace ombrel::app {

class regionOverlayWindow {
 public:
  virtual ~regionOverlayWindow() = default;
  // Saves the main window's state and hides it; "desktop region overlay is already open"
  // while a begun overlay has not been restored.
  virtual base::Error Begin(const base::Context& ctx) = 0;
  // Moves the still hidden window, top-most, over the rectangle.
  virtual base::Error Position(const base::Context& ctx, const engine::Rect& rect) = 0;
  // Puts back what Begin saved; harmless when nothing was begun.
  virtual base::Error Restore(const base::Context& ctx) = 0;
  virtual base::Error Show(const base::Context& ctx) = 0;
};

// Told true once Begin has taken the window and false when Restore has put it back: the window
// shell lifts the window's minimum size meanwhile (the shell's LiftWindowMinSize), which would
// otherwise hold the overlay at that size whatever the rectangle.
using RegionOverlayMinSizeHook = std::function<void(bool lifted)>;

// The X11 form: the top-level window of the process (pid 0: this one) titled "Ombrel" (any
// case), else its first titled top-level window, found again at every Begin.
std::shared_ptr<regionOverlayWindow> NewX11RegionOverlayWindow(std::string display = "", uint32_t pid = 0,
                                                               RegionOverlayMinSizeHook liftMinSize = {});

}  // namespace ombrel::app
