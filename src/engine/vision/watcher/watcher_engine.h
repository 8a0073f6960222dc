// The screen-watcher engine: one per process. It starts and stops the watchers of a profile,
// runs one task per started watcher (gates, cycle, error counting), lets the UI test a
// definition frame by frame, and reports every change as an event.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time/clock.h"
#include "base/crypto/random.h"
#include "engine/interfaces/app_services.h"
#include "engine/json/json_fwd.h"
#include "engine/interfaces/vision.h"
#include "engine/vision/watcher/watcher_store.h"
#include "engine/vision/watcher_list_editor.h"
#include "engine/vision/watcher_regions.h"

namespace ombrel::vision {

// Time since the user's last keyboard or mouse input.
class UserIdleProvider {
 public:
  virtual ~UserIdleProvider() = default;
  virtual base::Result<std::chrono::milliseconds> IdleDuration() = 0;
};

using WatcherEventEmitter = std::function<void(const std::string& name, const nlohmann::json& payload)>;

struct WatcherEngineOptions {
  std::shared_ptr<engine::ScreenCaptureProvider> capture;
  std::shared_ptr<engine::OCRProvider> ocr;  // may be null: OCR watchers then fail their cycles
  std::shared_ptr<WatcherStore> store;
  std::shared_ptr<engine::WindowDetector> windowDetector;
  CaptureWindowFunc captureWindow;  // may be empty: windows are then cut from the screen
  CaptureWindowPartFunc captureWindowPart;  // may be empty; preferred for a watcher's region
  CheckWindowShownFunc windowShown;  // may be empty; asked after the screen stood in for a window
  // Called with a window the engine captured once no started watcher reads it any longer (its
  // watchers stopped; after a test run's capture): whatever the capture set up for it may go.
  std::function<void(uint64_t window)> releaseWindow;
  WatcherEventEmitter emitEvent;
  base::Clock* clock = &base::SystemClock();
  base::RandomSource* random = &base::SystemRandom();
  std::chrono::nanoseconds jitterRange = std::chrono::milliseconds(500);
  std::chrono::nanoseconds minimumInterval = std::chrono::seconds(5);
  std::chrono::nanoseconds waitingPollInterval = std::chrono::seconds(7);
  // Reads of one window's same part this close together are one read, shared by its watchers
  // (0: each reads for itself). About the jitter, so that watchers started together share.
  std::chrono::nanoseconds sharedReadWindow = std::chrono::nanoseconds::zero();
  // What the frames all watchers keep between cycles (and the shared reads) may take together,
  // in bytes (0: no bound). A watcher whose frame finds no room compares nothing, waits
  // ("waitingReason" "memory") and is served in its turn: the watchers keeping frames give theirs
  // up in turn; a shared read without room is not kept for the others. One whose frame is larger
  // than the whole budget waits for its area to fit ("waitingReason" "too_large").
  size_t heldFrameBudget = 0;
  // How long a test run waits, all its tries together, for a window that has not drawn itself
  // yet (0: it tries once); see ReadOnceDrawn.
  std::chrono::milliseconds askedDrawnWait = std::chrono::milliseconds::zero();
  // First pause of a watcher whose cycle failed for a reason outside it (the gateway's
  // transport, a busy OCR worker); doubled on each such failure in a row, up to the maximum.
  std::chrono::nanoseconds outageBackoff = std::chrono::seconds(10);
  std::chrono::nanoseconds outageBackoffMax = std::chrono::minutes(5);
};

class WatcherEngine final : public engine::VisionService,
                            public engine::WatcherActionHost,
                            public engine::WatcherListEditor,
                            public engine::WatcherStatusSource {
 public:
  explicit WatcherEngine(WatcherEngineOptions options);
  // Stops every started watcher and waits for their tasks.
  ~WatcherEngine() override;
  WatcherEngine(const WatcherEngine&) = delete;
  WatcherEngine& operator=(const WatcherEngine&) = delete;

  void SetUserIdleProvider(std::shared_ptr<UserIdleProvider> provider);
  void SetVisionClient(std::shared_ptr<engine::VisionClient> client);
  void SetPersonalityProvider(std::function<std::string(const std::string& profile_id)> provider);
  void SetPersonalityPromptProvider(
      std::function<std::string(const std::string& profile_id, const std::string& personality_id)> provider);
  void SetActionExecutor(engine::WatcherActionExecutor executor) override;
  void SetActionLogger(std::shared_ptr<engine::VisualActionLogger> logger);
  void SetManualCaptureGuard(WatcherCapture::ManualCaptureGuard guard);

  // VisionService. GetWatchers lists the valid watchers only; ListWatchers also names the
  // stored ones that fail validation, with their errors.
  base::Error DeleteWatcher(const std::string& watcher_id) override;
  engine::VisionState GetState() override;
  base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& profile_id) override;
  base::Error StartWatcher(const std::string& watcher_id) override;
  base::Error StopWatcher(const std::string& watcher_id) override;
  base::Result<engine::WatcherTestResult> TestWatcher(const engine::WatcherConfig& cfg,
                                                      const std::string& session_id) override;

  base::Result<WatcherListing> ListWatchers(const std::string& profile_id);
  // A read-modify-write of the profile's stored list under that list's lock, which every
  // write of the engine also takes: edits made this way are never overwritten by a stop.
  base::Result<std::vector<InvalidEntry>> GetInvalidWatchers(const std::string& profile_id) override;
  base::Error UpdateWatchers(const std::string& profile_id,
                             const std::function<base::Error(std::vector<engine::WatcherConfig>&)>& edit) override;
  // The run state of a started watcher; none when it is not started.
  std::optional<engine::WatcherState> GetWatcherState(const std::string& watcher_id);
  // Why a started watcher waits ("unfocused", "not_found", "afk"; "backoff" after an outage),
  // empty while it runs; none when it is not started.
  std::optional<std::string> WaitingReason(const std::string& watcher_id);
  engine::WatcherStatus GetWatcherStatus(const std::string& watcher_id) override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// "watcher-" and 32 lower-case hexadecimal digits.
std::string newWatcherID(base::RandomSource& random, const base::Clock& clock);

// A watcher's status as the UI reads it: "state", "consecutiveErrors", and "waitingReason",
// "pauseReason", "lastError", "lastTriggerAt", "lastTriggerResult" when they are not empty. The
// engine's watcher events carry it as "status".
nlohmann::json WatcherStatusJSON(const engine::WatcherStatus& st);

// The user's idle time from the X screensaver extension on the default display.
base::Result<std::shared_ptr<UserIdleProvider>> NewX11UserIdleProvider();

}  // namespace ombrel::vision
