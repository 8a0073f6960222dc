// The engine's inside, shared by its files: the runtime of a started watcher, the test
// sessions, the locks. Not for use outside the engine.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "base/concurrency/context.h"
#include "engine/interfaces/one_shot_signal.h"
#include "engine/vision/watcher/watcher_detectors.h"
#include "engine/vision/watcher/watcher_engine.h"

namespace ombrel::vision {

struct watcherRuntime {
  engine::WatcherConfig config;
  engine::WatcherConfig loaded;  // as stored when it started: what a stop may write back over
  std::mutex stateMu;  // state and waitingReason: written by the task, read by snapshots
  engine::WatcherState state;
  std::atomic<bool> running{false};
  base::CancelableContext stop = base::WithCancel(base::Context::Background());
  std::shared_ptr<engine::OneShotSignal> done = std::make_shared<engine::OneShotSignal>();
  watcherEvaluationState evaluation;
  std::string waitingReason;
  std::thread thread;
  std::atomic<std::thread::id> taskID{};
  int outages = 0;  // outage failures in a row, for the back-off
  std::set<uint64_t> windows;  // the windows its cycles captured; guarded by stateMu
  // While it waits for its area to fit: its window as listed before the read that was too large,
  // and that read's error. A poll that finds the window listed alike reads nothing (but one in a
  // few, in case the listing lags the window). Only its task touches it.
  struct tooLargeRead {
    uint64_t hwnd = 0;
    int64_t x = 0, y = 0, width = 0, height = 0;
    base::Error err;
    int skipped = 0;
  };
  std::optional<tooLargeRead> tooLarge;
};

// What outlives a watcher's run, for its status.
struct watcherHistory {
  std::string lastError, lastTriggerAt, lastTriggerResult;
  bool paused = false;    // its last cycle met a service fault
  std::string pauseReason;  // which (watcherPauseReason)
  bool disabled = false;  // by its own errors, until it starts again
};

struct watcherTestSession {
  std::string watcherID;
  watcherEvaluationState state;
  base::MonoTime updatedAt;
};

struct PersonalityOverride {
  std::string DefaultPersonality, ActivePersonality, OverrideSource;
};

class WatcherEngine::Impl {
 public:
  explicit Impl(WatcherEngineOptions o);

  // --- watcher_engine.cpp ---
  base::Error start(const std::string& id);
  base::Error stop(const std::string& id);
  base::Error remove(const std::string& id);
  base::Result<WatcherListing> listLocked(const std::string& profile_id);
  void emit(const std::string& name, nlohmann::json payload);
  engine::WatcherStatus status(const std::string& id);
  void persistWatcherConfig(const engine::WatcherConfig& copy, const engine::WatcherConfig& loaded);
  void applyPersonalityOverride(const std::string& watcher_id, const std::string& personality_id);
  void clearPersonalityOverride(const std::string& watcher_id);
  std::string profileOf(const std::string& watcher_id);
  void stopAll();

  // --- window_release.cpp ---
  // The capture operations as the engine calls them: each window a watcher's task captures is
  // noted on its runtime, and one captured outside any watcher is released at once unless a
  // started watcher reads it.
  CaptureWindowFunc trackWindows(CaptureWindowFunc f);
  CaptureWindowPartFunc trackWindowParts(CaptureWindowPartFunc f);
  void releaseUnwatched(const std::set<uint64_t>& windows, const watcherRuntime* leaving);
  void noteWindow(uint64_t window);
  // At the start and the end of a watcher's task (the end releases its windows).
  void enterWatcherTask(watcherRuntime* rt);
  void leaveWatcherTask(watcherRuntime& rt);

  // --- watcher_task.cpp ---
  void runWatcher(std::shared_ptr<watcherRuntime> rt);
  std::chrono::nanoseconds nextInterval(int64_t frequency_ms);
  bool applyWatcherFocusState(watcherRuntime& rt);
  // Marks the watcher waiting for `reason` (told once) / running again; false either way.
  bool waitWatcher(watcherRuntime& rt, const std::string& reason);
  void resumeWatcher(watcherRuntime& rt);
  bool isUserAFK(const engine::WatcherConfig& cfg);
  // True when the task must end.
  bool handleWatcherCycleError(const std::shared_ptr<watcherRuntime>& rt, const base::Error& err);
  void disableWatcher(const std::shared_ptr<watcherRuntime>& rt, int64_t errors);

  // --- watcher_cycle.cpp ---
  base::Error runWatcherCycle(watcherRuntime& rt);
  watcherEvaluationDeps evaluationDeps();

  // --- watcher_test_session.cpp ---
  base::Result<engine::WatcherTestResult> test(const engine::WatcherConfig& cfg, const std::string& session_id);

  WatcherEngineOptions opts;
  WatcherCapture capture;

  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<watcherRuntime>> watchers;  // guarded by mu
  std::map<std::string, std::string> watcherProfile;                 // guarded by mu
  std::map<std::string, watcherTestSession> testSessions;            // guarded by mu
  std::optional<PersonalityOverride> currentOverride;                // guarded by mu
  std::vector<std::shared_ptr<watcherRuntime>> retired;              // guarded by mu: joined at the end
  std::shared_ptr<UserIdleProvider> idle;                            // guarded by mu
  std::shared_ptr<engine::VisionClient> vision;                      // guarded by mu
  std::function<std::string(const std::string&)> personality;        // guarded by mu
  std::function<std::string(const std::string&, const std::string&)> personalityPrompt;  // guarded by mu
  engine::WatcherActionExecutor executor;                            // guarded by mu
  std::shared_ptr<engine::VisualActionLogger> logger;                // guarded by mu
  std::mutex testSessionMu;
  std::mutex testReadMu;  // one test run's read try at a time
  std::mutex historyMu;
  std::map<std::string, watcherHistory> history;  // guarded by historyMu, taken after mu and stateMu
  template <typename F>
  void record(const std::string& id, F&& change) {
    std::lock_guard lk(historyMu);
    change(history[id]);
  }
};

}  // namespace ombrel::vision
