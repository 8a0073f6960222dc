// The application's VisionDesktopService over this desktop's X11 facilities, each opened on
// first use (a program started without a display still starts; the vision calls then fail).
#pragma once

#include <memory>

#include "app/shell/bridge/shell_adapters.h"
#include "app/vision/region_overlay_window.h"
#include "app/vision/vision_desktop_service.h"

namespace ombrel::app {

struct WiredVision {
  std::shared_ptr<VisionDesktopService> service;
  // The one process-wide native selector, shared with focus capture; shut down on quit.
  std::shared_ptr<desktopRegionSelector> selector;
  // What focus capture shares with the service: the screen, the linked windows and their
  // capture, and the mouse cursor.
  std::shared_ptr<engine::ScreenCaptureProvider> screen;
  CaptureWindowLister listTargets;
  vision::CaptureWindowFunc captureWindow;
  std::function<std::pair<int64_t, int64_t>()> cursor;
};

// liftMinSize reaches the window shell's LiftWindowMinSize while the main window is the region overlay.
WiredVision NewWiredVisionDesktopService(std::shared_ptr<ProfileService> profiles,
                                         RegionOverlayMinSizeHook liftMinSize = {});

// The main window as captures hide and show it: through the shell's link, so a capture that
// outlives the shell's shutdown reaches nothing.
VisionWindowShell VisionWindowShellOf(ShellLink& shell);

}  // namespace ombrel::app
