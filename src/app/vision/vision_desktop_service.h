// VisionDesktopService: the vision page's object. It lists, creates, updates, deletes and
// test-runs a profile's screen watchers on the shared watcher engine (the watchers live only in
// their profile: every edit goes through the engine's edit of the list under its lock and then
// brings the engine in line, undoing the edit when the engine refuses), reports the engine's counters, lists the windows a
// watcher can anchor to, drafts watchers from a description, and offers the region overlays and
// the native desktop region selection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/vision/capture_targets.h"
#include "app/vision/desktop_region_selector.h"
#include "app/vision/region_overlay_window.h"
#include "app/vision/vision_records.h"
#include "app/voiceengine/collaborators.h"
#include "engine/interfaces/vision.h"
#include "engine/vision/image.h"
#include "engine/vision/vision_gateway_client.h"
#include "engine/vision/watcher_list_editor.h"
#include "engine/vision/window_capture.h"

namespace ombrel::app {

class ProfileService;
struct Profile;

class WatcherPlanner {
 public:
  virtual ~WatcherPlanner() = default;
  virtual base::Result<vision::WatcherPlanResponse> PlanWatcher(const base::Context& ctx,
                                                                vision::WatcherPlanRequest req) = 0;
};

using ProductEventTracker =
    std::function<void(const std::string& event, const std::map<std::string, std::string>& properties)>;

// The main window as the service hides it around a capture.
struct VisionWindowShell {
  std::function<void()> hide, show;
};

struct VisionDesktopDeps {
  std::shared_ptr<ProfileService> profiles;
  std::shared_ptr<engine::ScreenCaptureProvider> captureProvider;
  CaptureWindowLister listTargets;         // none: no windows
  vision::CaptureWindowFunc captureWindow;  // none: no window captures
  vision::CheckWindowShownFunc windowShown;  // none: a window is not asked again after a screen read
  std::shared_ptr<desktopRegionSelector> selector;
  // Creates the region overlay window on first use.
  std::function<std::shared_ptr<regionOverlayWindow>()> newOverlayWindow;
  std::chrono::milliseconds hideWait = std::chrono::milliseconds(120);
};

class VisionDesktopService final : public engineVisionDesktopService {
 public:
  explicit VisionDesktopService(VisionDesktopDeps deps);

  // Wiring.
  void setWatcherEngine(std::shared_ptr<engine::VisionService> engine) override;
  void setFocusCaptureRefresh(std::function<void()> refresh) override;
  void setProductAnalytics(ProductEventTracker track);
  void setWatcherPlanner(std::shared_ptr<WatcherPlanner> planner);
  // The window shell is up: captures hide the main window from now on.
  void startup(const base::Context& ctx, VisionWindowShell shell);

  // Watchers and state.
  std::vector<WatcherDTO> GetWatchers(const std::string& profile_id);
  base::Result<WatcherDTO> CreateWatcher(WatcherDTO watcher);
  base::Result<WatcherDTO> UpdateWatcher(const WatcherDTO& watcher);
  base::Error DeleteWatcher(const std::string& profile_id, const std::string& watcher_id);
  engine::WatcherTestResult TestWatcher(const WatcherDTO& watcher, const std::string& session_id);
  engine::VisionState GetVisionState();
  base::Result<std::vector<CaptureWindowOptionDTO>> ListCaptureWindows(const std::string& profile_id);

  // Drafting.
  base::Result<WatcherPlanResultDTO> DraftWatcher(const std::string& description, const std::string& profile_id);

  // Region overlays and the native selection.
  base::Result<std::string> PrepareRegionOverlay(const std::string& session_id, const engine::Rect& rect);
  base::Error PrepareLiveRegionOverlay(const std::string& session_id, const engine::Rect& rect);
  base::Error ShowRegionOverlay(const std::string& session_id);
  base::Error RestoreRegionOverlay(const std::string& session_id);
  bool SupportsSeparateDesktopRegionOverlay();
  base::Result<desktopRegionSelectionResult> SelectDesktopRegion(const base::Context& ctx,
                                                                 desktopRegionSelectionRequest req);
  bool ConfirmDesktopRegionSelection(const std::string& request_id);
  void SetDesktopRegionSelectionInstruction(const std::string& request_id, const std::string& text);
  base::Error CancelDesktopRegionSelection(const std::string& request_id);

  // Used by drafting and the overlays; public for tests.
  base::Result<vision::Image> captureImageForRegion(const engine::Rect& rect);
  // None when no listed window holds the rectangle; else that window's capture, cut to it.
  // `window`, when given, is set to the handle of the window that was read (0: none).
  std::optional<base::Result<vision::Image>> captureHWNDImageForRegion(const engine::Rect& rect,
                                                                      uint64_t* window = nullptr);
  // The rectangle of the screen when the game window's own image (`game`, of window `hwnd`) is
  // missing, under the rule of ScreenInPlaceOfWindow.
  base::Result<vision::Image> screenInPlaceOfGame(const engine::Rect& rect,
                                                  const std::optional<base::Result<vision::Image>>& game,
                                                  uint64_t hwnd);
  // The target's own window, by its handle: never another window found at its rectangle, which
  // belongs to another program when the target was hidden since it was listed.
  base::Result<vision::Image> captureTargetWindow(const captureWindowTarget& target);
  std::function<void()> hideWindowBeforeCapture();
  base::Error validateWatcherConfig(const engine::WatcherConfig& c);
  base::Error validateWatcherProfileTarget(const engine::WatcherConfig& c);
  base::Result<engine::WatcherConfig> watcherConfigFromDTO(const WatcherDTO& d);

 private:
  std::shared_ptr<engine::VisionService> engine();
  static base::Result<engine::WatcherListEditor*> listEditor(engine::VisionService& e);
  std::vector<captureWindowTarget> targets(bool* ok = nullptr);
  base::Result<std::string> captureWatcherPlannerWindow(const captureWindowTarget& target);
  base::Error restoreRegionOverlaySession(const std::string& session_id);
  std::shared_ptr<regionOverlayWindow> getRegionOverlayWindow();
  base::Result<std::string> prepare(const std::string& session_id, const engine::Rect& rect, bool still);

  VisionDesktopDeps deps_;
  std::mutex mu_;  // guards the wiring fields below
  std::optional<base::Context> ctx_;
  VisionWindowShell shell_;
  std::shared_ptr<engine::VisionService> watcherEngine_;
  std::shared_ptr<WatcherPlanner> watcherPlanner_;
  ProductEventTracker productAnalytics_;
  std::function<void()> focusCaptureRefresh_;

  std::mutex regionOverlayControllerMu_;
  std::shared_ptr<regionOverlayWindow> regionOverlayWindow_;
  std::mutex regionOverlaySessionMu_;
  std::string regionOverlaySessionID_;
};

// The checks of a window-relative region, in order.
base::Error validateNormalizedRect(double x, double y, double width, double height);

// Drafting's pure steps.
engine::Rect rectFromNormalisedWindowRegion(const engine::Rect& bounds, const engine::NormalizedRect& region);
WatcherPlanResultDTO manualWatcherPlanFallback(const std::string& description, const Profile& profile);
base::Error validateWatcherPlanDraft(const vision::WatcherPlanDraft& draft, const WatcherDTO& record);
base::Result<WatcherDTO> watcherDTOFromPlan(const Profile& profile, const captureWindowTarget* target,
                                            const vision::WatcherPlanDraft& draft);

// The cloud vision client as the planner.
std::shared_ptr<WatcherPlanner> WatcherPlannerOf(std::shared_ptr<vision::VisionGatewayHTTPClient> client);

}  // namespace ombrel::app
