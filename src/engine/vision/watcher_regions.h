// Where a watcher looks: its target window (the foreground window of its executable first),
// whether that window is present and focused, its window-relative region in pixels, and the
// capture of its frame through the window or, failing that, the screen.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/interfaces/app_services.h"
#include "engine/interfaces/vision.h"
#include "engine/vision/focus_context.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/window_capture.h"

namespace ombrel::vision {

inline constexpr const char* kFocusContextCompositeKind = "focus_context_composite_v1";
// "watcher target window unavailable", compared by identity.
const base::Error& ErrWatcherTargetWindowUnavailable();

std::string watcherExecutableBaseName(std::string_view s);
bool watcherProcessNameMatches(std::string_view a, std::string_view b);
// found = false when nothing of the window is left for the region.
std::optional<engine::Rect> applyWindowRelativeRegion(int64_t wx, int64_t wy, int64_t ww, int64_t wh,
                                                      double rx, double ry, double rw, double rh);
Image cropRelativeImage(const Image& img, double x, double y, double w, double h);
// The rectangle cropRelativeImage cuts from an image of bounds b; none: the whole image.
std::optional<Bounds> relativeCropBounds(const Bounds& b, double x, double y, double w, double h);
Image cropWatcherWindowImage(const Image& img, const std::optional<engine::WindowInfo>& window,
                             const engine::WatcherConfig& cfg);
// The rectangle cropWatcherWindowImage cuts from a window image of bounds b; none: all of it.
std::optional<Bounds> watcherWindowCropBounds(const Bounds& b, const std::optional<engine::WindowInfo>& window,
                                              const engine::WatcherConfig& cfg);
std::optional<Bounds> watcherSelectionInImage(const Bounds& image, const std::optional<engine::WindowInfo>& window,
                                              const engine::WatcherConfig& cfg);

struct WatcherFrame {
  Image image;
  std::optional<Image> context;
  std::string composite_kind;
};

// The capture side of the watcher engine. The provider, detector and window capture are fixed
// at construction; the manual-capture guard can be installed later.
class WatcherCapture {
 public:
  using EndGuard = std::function<void()>;
  using ManualCaptureGuard = std::function<EndGuard()>;

  WatcherCapture(engine::ScreenCaptureProvider* provider, engine::WindowDetector* detector,
                 CaptureWindowFunc capture_window, CaptureWindowPartFunc capture_window_part = nullptr,
                 CheckWindowShownFunc window_shown = nullptr);
  void SetManualCaptureGuard(ManualCaptureGuard guard);

  bool isActiveWindow(const std::string& profile_id);
  // (focused, present)
  std::pair<bool, bool> targetWindowPresence(const engine::WatcherConfig& cfg);
  std::optional<engine::WindowInfo> lookupWatcherWindow(const engine::WatcherConfig& cfg);
  std::optional<engine::Rect> resolveCaptureRegionByProcess(const engine::WatcherConfig& cfg);
  EndGuard beginManualCaptureFallbackGuard(bool manual);
  base::Result<Image> captureWatcherImageWithFallbackGuard(bool manual, const engine::WatcherConfig& cfg);
  base::Result<std::pair<Image, Bounds>> captureWatcherFullWindowWithFallbackGuard(
      bool manual, const engine::WatcherConfig& cfg);
  base::Result<WatcherFrame> captureWatcherVisualFrameWithFallbackGuard(bool with_context, bool manual,
                                                                        const engine::WatcherConfig& cfg);

 private:
  // Asks, after a screen read in place of `window`, whether it is still shown; none without one.
  StillShownFunc stillShown(const std::optional<engine::WindowInfo>& window);
  engine::ScreenCaptureProvider* provider_;
  engine::WindowDetector* detector_;
  CaptureWindowFunc capture_window_;
  CaptureWindowPartFunc capture_window_part_;  // preferred: moves only the watched part
  CheckWindowShownFunc window_shown_;          // asked after a screen read in place of the window
  std::mutex mu_;
  ManualCaptureGuard guard_;  // guarded by mu_
};

}  // namespace ombrel::vision
