// The application's side of focus capture: the region overlay the handler opens (the native
// desktop region selector, one selection at a time, request numbers for the overlay's life)
// and the capture of the active profile's game window around a screen selection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/vision/capture_targets.h"
#include "app/vision/desktop_region_selector.h"
#include "engine/vision/sniper_mode.h"
#include "engine/vision/window_capture.h"

namespace ombrel::app {

struct Profile;

// A selection from the screen onto a window image that may have more pixels than the window's
// screen bounds (a high-DPI capture). Min and max corners of the result.
std::pair<vision::Point, vision::Point> mapScreenSelectionToImage(const engine::Rect& s, const engine::Rect& bounds,
                                                                  const vision::Image& image);

// The smallest linked window of the profile that holds the selection wholly, captured.
base::Result<vision::FocusContextCapture> captureFocusContextFromTargets(
    const engine::Rect& selection, const std::vector<captureWindowTarget>& targets,
    const vision::CaptureWindowFunc& capture, const Profile& profile);

class webRegionOverlay final : public vision::RegionOverlay,
                               public vision::promptAwareRegionOverlay,
                               public vision::confirmableRegionOverlay {
 public:
  explicit webRegionOverlay(std::shared_ptr<desktopRegionSelector> selector) : nativeSelector_(std::move(selector)) {}

  base::Error Cancel() override;
  base::Result<vision::RegionSelection> SelectRegion(const engine::Rect& display) override;
  base::Result<vision::RegionSelection> SelectRegionWithPrompt(const engine::Rect& display, bool ready) override;
  void SetPromptReady(bool ready) override;
  bool ConfirmSelection() override;
  bool SelectionActive() override;

 private:
  base::Result<vision::RegionSelection> open(const engine::Rect& display, const std::string& confirmation, bool ready);
  std::string openRequest();

  std::mutex mu_;
  uint64_t nextID_ = 0;
  std::shared_ptr<desktopRegionSelector> nativeSelector_;
  std::string nativeSelectorRequest_;
};

}  // namespace ombrel::app
