// One started watcher's task: the schedule, the gates before every cycle (target window in the
// foreground, user at the keyboard), the counting of cycle errors and the disabling after five.
#include "base/errors/log.h"

#include <nlohmann/json.hpp>
#include "engine/vision/watcher/watcher_engine_impl.h"

namespace ombrel::vision {
namespace {

constexpr int64_t kMaxConsecutiveErrors = 5;
constexpr const char* kWaitingMinimised = "minimised";
constexpr const char* kWaitingNotDrawn = "not_drawn";
constexpr const char* kWaitingMemory = "memory";
constexpr const char* kWaitingCovered = "covered";
constexpr const char* kWaitingTooLarge = "too_large";

// Why a watcher whose window's capture said it is not shown waits.
const char* notShownReason(const base::Error& err) {
  if (base::Is(err, ErrWindowNotDrawn())) return kWaitingNotDrawn;
  if (base::Is(err, ErrWindowCovered())) return kWaitingCovered;
  return kWaitingMinimised;
}

}  // namespace

std::chrono::nanoseconds WatcherEngine::Impl::nextInterval(int64_t frequency_ms) {
  std::chrono::nanoseconds d = std::chrono::milliseconds(frequency_ms);
  if (d < opts.minimumInterval) d = opts.minimumInterval;
  if (opts.jitterRange > std::chrono::nanoseconds::zero()) {
    auto draw = opts.random->UniformInt(static_cast<uint64_t>(opts.jitterRange.count()) + 1);
    d += draw ? std::chrono::nanoseconds(static_cast<int64_t>(*draw)) : opts.jitterRange;
  }
  return d;
}

bool WatcherEngine::Impl::isUserAFK(const engine::WatcherConfig& cfg) {
  std::shared_ptr<UserIdleProvider> provider;
  {
    std::shared_lock lk(mu);
    provider = idle;
  }
  if (!provider) return false;
  int64_t minutes = cfg.AFKTimeoutMinutes == 0 ? 10 : cfg.AFKTimeoutMinutes;
  minutes = std::clamp<int64_t>(minutes, 5, 60);
  auto idleFor = provider->IdleDuration();
  if (!idleFor) {
    base::Logf("watcher {} last-input check failed: {}", cfg.ID, idleFor.error().Message());
    return false;
  }
  return *idleFor >= std::chrono::minutes(minutes);
}

bool WatcherEngine::Impl::waitWatcher(watcherRuntime& rt, const std::string& reason) {
  rt.running = false;
  // Waiting for anything but room, it reads nothing: no room is held for it, and the frames it
  // keeps go to one that waits for room (it starts afresh when it is back).
  basicAreaState& area = rt.evaluation.basicArea;
  if (reason != kWaitingMemory && area.claim && StandAsideFromFrameRoom(*area.claim, opts.heldFrameBudget)) {
    std::shared_ptr<FrameClaim> claim = std::move(area.claim);
    area = {};
    area.claim = std::move(claim);
    if (rt.evaluation.evidence.Selected) letAdvancedEvidenceGo(rt.evaluation);
  }
  {
    std::lock_guard lk(rt.stateMu);
    if (rt.state.IsWaiting && rt.waitingReason == reason) return false;
    rt.state.IsActive = false;
    rt.state.IsWaiting = true;
    rt.waitingReason = reason;
  }
  emit("ombrel:watcher-state-changed", {{"watcherId", rt.config.ID},
                                        {"active", false},
                                        {"isWaiting", true},
                                        {"notify", reason != "unfocused"},
                                        {"reason", reason}});
  return false;
}

void WatcherEngine::Impl::resumeWatcher(watcherRuntime& rt) {
  rt.running = true;
  {
    std::lock_guard lk(rt.stateMu);
    if (!rt.state.IsWaiting) return;
    rt.state.IsActive = true;
    rt.state.IsWaiting = false;
    rt.waitingReason.clear();
  }
  emit("ombrel:watcher-state-changed", {{"watcherId", rt.config.ID}, {"active", true}, {"isWaiting", false}});
}

bool WatcherEngine::Impl::applyWatcherFocusState(watcherRuntime& rt) {
  const auto [focused, present] = capture.targetWindowPresence(rt.config);
  if (!focused) return waitWatcher(rt, present ? "unfocused" : "not_found");
  if (isUserAFK(rt.config)) return waitWatcher(rt, "afk");
  // A minimised window is found and may even be the active one: only a capture tells that it is
  // shown again, so the watcher stays waiting until one succeeds; one waiting for room (or for
  // its area to fit at all), until a cycle keeps its frame.
  bool minimised = false;
  {
    std::lock_guard lk(rt.stateMu);
    minimised = rt.state.IsWaiting && (rt.waitingReason == kWaitingMinimised || rt.waitingReason == kWaitingNotDrawn ||
                                       rt.waitingReason == kWaitingCovered || rt.waitingReason == kWaitingMemory ||
                                       rt.waitingReason == kWaitingTooLarge);
  }
  if (!minimised) resumeWatcher(rt);
  rt.running = true;
  return true;
}

bool WatcherEngine::Impl::handleWatcherCycleError(const std::shared_ptr<watcherRuntime>& rt, const base::Error& err) {
  const std::string& id = rt->config.ID;
  if (!err) {
    {
      std::lock_guard lk(rt->stateMu);
      rt->state.ConsecutiveErrors = 0;
      rt->outages = 0;
    }
    record(id, [](watcherHistory& h) { h.paused = false; });
    return false;
  }
  const bool outage = isWatcherOutageError(err);
  record(id, [&](watcherHistory& h) {
    h.lastError = err.Message();
    h.paused = outage;
    h.pauseReason = outage ? watcherPauseReason(err) : "";
  });
  emit("ombrel:watcher-error", {{"watcherId", id}, {"error", err.Message()}});
  // The gateway or the OCR worker failing is no fault of the watcher: it pauses, and only its
  // own errors count toward disabling it.
  if (outage) {
    int64_t count;
    {
      std::lock_guard lk(rt->stateMu);
      count = rt->state.ConsecutiveErrors;
    }
    ++rt->outages;
    base::Logf("watcher {} paused after an outage ({} in a row, errors {}/{}): {}", id, rt->outages, count,
               kMaxConsecutiveErrors, err.Message());
    return false;
  }
  rt->outages = 0;
  int64_t count;
  {
    std::lock_guard lk(rt->stateMu);
    count = ++rt->state.ConsecutiveErrors;
  }
  base::Logf("watcher {} cycle error ({}/{}): {}", id, count, kMaxConsecutiveErrors, err.Message());
  if (count < kMaxConsecutiveErrors) return false;
  disableWatcher(rt, count);
  return true;
}

void WatcherEngine::Impl::disableWatcher(const std::shared_ptr<watcherRuntime>& rt, int64_t errors) {
  const std::string id = rt->config.ID;
  const std::string profile = profileOf(id);
  if (opts.store && !profile.empty()) {
    base::Error err = opts.store->Update(profile, [&](std::vector<engine::WatcherConfig>& list) {
      for (engine::WatcherConfig& w : list) {
        if (w.ID != id) continue;
        w.Enabled = false;
        w.DisabledAfterErrors = true;
        break;
      }
      return base::Error();
    });
    if (err) base::Logf("watcher {} disable save failed: {}", id, err.Message());
  } else {
    base::Logf("watcher {} disable load failed: {}", id, "watcher store not configured");
  }
  {
    std::unique_lock lk(mu);
    rt->running = false;
    auto it = watchers.find(id);
    if (it != watchers.end() && it->second == rt) {
      watchers.erase(it);
      retired.push_back(rt);
    }
  }
  clearPersonalityOverride(id);
  record(id, [](watcherHistory& h) { h.disabled = true; });
  emit("ombrel:watcher-state-changed", {{"watcherId", id}, {"active", false}});
  base::Logf("watcher {} disabled after {} consecutive errors", id, errors);
}

void WatcherEngine::Impl::runWatcher(std::shared_ptr<watcherRuntime> rt) {
  rt->taskID = std::this_thread::get_id();
  enterWatcherTask(rt.get());
  const base::Context& stopped = rt->stop.ctx;
  auto cycle = [&]() -> std::optional<std::chrono::nanoseconds> {
    if (!applyWatcherFocusState(*rt)) return opts.waitingPollInterval;
    base::Error err = runWatcherCycle(*rt);
    // A stop ends the cycle's recognition or gateway call: that is no error of the watcher's.
    if (stopped.IsDone()) return std::nullopt;
    // Its window is not on screen: nothing was read; it waits for the window to come back.
    if (base::Is(err, ErrWindowNotShown())) {
      waitWatcher(*rt, notShownReason(err));
      return opts.waitingPollInterval;
    }
    // No room for its frame under the budget: it waits its turn, asking again at each cycle.
    if (base::Is(err, ErrWaitingForMemory())) {
      waitWatcher(*rt, kWaitingMemory);
      return nextInterval(rt->config.Frequency);
    }
    // Its frame is larger than the whole budget: no turn comes for it, so it does not queue; it
    // waits until its area or its window is made smaller, asking again at the waiting pace.
    if (base::Is(err, ErrWatchedAreaTooLarge())) {
      waitWatcher(*rt, kWaitingTooLarge);
      return opts.waitingPollInterval;
    }
    resumeWatcher(*rt);
    if (handleWatcherCycleError(rt, err)) return std::nullopt;
    if (err && rt->outages > 0) {
      auto pause = opts.outageBackoff;
      for (int i = 1; i < rt->outages && pause < opts.outageBackoffMax; ++i) pause *= 2;
      return std::min(pause, opts.outageBackoffMax);
    }
    return nextInterval(rt->config.Frequency);
  };
  std::optional<std::chrono::nanoseconds> next = cycle();
  while (next && !stopped.IsDone()) {
    if (opts.clock->Sleep(stopped, *next)) break;
    next = cycle();
  }
  rt->running = false;
  rt->evaluation = {};  // its frames, and its place in the queue for room, go with its task
  leaveWatcherTask(*rt);
  rt->done->Close();
}

}  // namespace ombrel::vision
