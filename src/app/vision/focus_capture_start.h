// Focus capture as every engine start wires it: a new handler on the run's pipeline (its
// speech through that pipeline, the region overlay over the process's one native selector, the
// capture of the active profile's game window around a selection, a cloud vision client of its
// own), and that run's cloud vision client as the vision page's watcher planner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/vision/capture_targets.h"
#include "app/vision/desktop_region_selector.h"
#include "engine/interfaces/vision.h"
#include "engine/vision/sniper_mode.h"
#include "engine/vision/vision_gateway_client.h"
#include "engine/vision/window_capture.h"

namespace ombrel::engine {
class Pipeline;
}

namespace ombrel::app {

class VoiceEngineService;
class WatcherPlanner;
struct Profile;

struct FocusCaptureWiring {
  // Takes each run's watcher planner (the vision page's drafting).
  std::function<void(std::shared_ptr<WatcherPlanner>)> setWatcherPlanner;
  std::shared_ptr<desktopRegionSelector> selector;        // the process's one native selector
  std::shared_ptr<engine::ScreenCaptureProvider> screen;  // the display list
  CaptureWindowLister listTargets;
  vision::CaptureWindowFunc captureWindow;
  // A new cloud vision client with these profile and game providers; none: no focus capture.
  std::function<std::shared_ptr<vision::VisionGatewayHTTPClient>(std::function<std::string()> profileID,
                                                                 std::function<std::string()> gameID)>
      newVisionClient;
  std::function<std::pair<int64_t, int64_t>()> cursor;  // screen pixels
  std::function<std::shared_ptr<engine::OCRProvider>()> newOCR;
  std::chrono::milliseconds flashPause = std::chrono::seconds(1);
};

// Sets svc.startFocusCapture. The first start creates the one region overlay; every start a
// new handler, installed with SetSniperHandler.
void InstallFocusCaptureStart(VoiceEngineService& svc, FocusCaptureWiring wiring);

// The focus-context hook's steps: the pipeline's active profile (nullopt: no running pipeline),
// looked up, its linked windows listed, the one holding the selection captured.
base::Result<vision::FocusContextCapture> captureFocusContext(
    const engine::Rect& selection, const std::optional<std::string>& activeProfileID,
    const std::function<std::optional<Profile>(const std::string&)>& getProfile, const CaptureWindowLister& list,
    const vision::CaptureWindowFunc& capture);

}  // namespace ombrel::app
