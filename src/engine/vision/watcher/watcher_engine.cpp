// Starting, stopping and deleting watchers, the watcher index, the personality override and
// the setters. Events go out after mu is released.
#include "engine/vision/watcher/watcher_engine.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/errors/barrier.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/vision/watcher/shared_reads.h"
#include "engine/vision/watcher/watcher_engine_impl.h"

namespace ombrel::vision {

std::string newWatcherID(base::RandomSource& random, const base::Clock& clock) {
  auto bytes = random.Bytes(16);
  if (!bytes || bytes->size() != 16) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.WallNow().time_since_epoch());
    return "watcher-" + std::to_string(ns.count());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "watcher-";
  for (unsigned char c : *bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

WatcherEngine::Impl::Impl(WatcherEngineOptions o)
    : opts(std::move(o)),
      capture(opts.capture.get(), opts.windowDetector.get(), trackWindows(opts.captureWindow),
              trackWindowParts(ShareWindowPartReads(opts.captureWindowPart, opts.clock ? opts.clock : &base::SystemClock(),
                                                    opts.sharedReadWindow, opts.heldFrameBudget)),
              opts.windowShown) {
  if (opts.minimumInterval <= std::chrono::nanoseconds::zero()) opts.minimumInterval = std::chrono::seconds(5);
  if (opts.waitingPollInterval <= std::chrono::nanoseconds::zero()) opts.waitingPollInterval = std::chrono::seconds(7);
  if (!opts.clock) opts.clock = &base::SystemClock();
  if (!opts.random) opts.random = &base::SystemRandom();
}

nlohmann::json WatcherStatusJSON(const engine::WatcherStatus& st) {
  nlohmann::json status = {{"state", st.State}, {"consecutiveErrors", st.ConsecutiveErrors}};
  if (!st.WaitingReason.empty()) status["waitingReason"] = st.WaitingReason;
  if (!st.PauseReason.empty()) status["pauseReason"] = st.PauseReason;
  if (!st.LastError.empty()) status["lastError"] = st.LastError;
  if (!st.LastTriggerAt.empty()) status["lastTriggerAt"] = st.LastTriggerAt;
  if (!st.LastTriggerResult.empty()) status["lastTriggerResult"] = st.LastTriggerResult;
  return status;
}

void WatcherEngine::Impl::emit(const std::string& name, nlohmann::json payload) {
  if (!opts.emitEvent) return;
  // A watcher's events carry its status as it is now, so that the page that shows it need not
  // read the profile's list again for each.
  if (name.rfind("ombrel:watcher-", 0) == 0 && payload.contains("watcherId") && payload["watcherId"].is_string()) {
    payload["status"] = WatcherStatusJSON(status(payload["watcherId"].get<std::string>()));
  }
  opts.emitEvent(name, payload);
}

base::Result<WatcherListing> WatcherEngine::Impl::listLocked(const std::string& profile_id) {
  if (!opts.store) return base::Failf("watcher store not configured");
  auto listing = TRY(opts.store->Load(profile_id));
  for (const auto& w : listing.Watchers) watcherProfile[w.ID] = profile_id;
  // The invalid ones are indexed too, so that they can be deleted.
  for (const auto& w : listing.Invalid) watcherProfile[w.Config.ID] = profile_id;
  return listing;
}

base::Error WatcherEngine::Impl::start(const std::string& id) {
  std::shared_ptr<watcherRuntime> rt;
  {
    std::unique_lock lk(mu);
    if (watchers.contains(id)) return {};
    if (!opts.store) return base::Error::New("watcher store not configured");
    auto profile = watcherProfile.find(id);
    if (profile == watcherProfile.end()) return base::Error::Format("watcher {} not found", id);
    auto listing = TRY(listLocked(profile->second));
    const engine::WatcherConfig* found = nullptr;
    for (const auto& w : listing.Watchers) {
      if (w.ID == id) found = &w;
    }
    if (!found) {
      for (const auto& bad : listing.Invalid) {
        if (bad.Config.ID == id) return base::Error::New(bad.Error);
      }
      return base::Error::Format("watcher {} not found", id);
    }
    if (!found->Enabled) return base::Error::Format("watcher {} is disabled", id);
    rt = std::make_shared<watcherRuntime>();
    rt->config = *found;
    rt->loaded = *found;
    rt->state.ID = id;
    rt->stop = base::WithCancel(base::Context::Background());
    rt->evaluation.basicArea.claim = NewFrameClaim();  // it waits its turn for room, and gives its up in turn
    watchers[id] = rt;
    record(id, [](watcherHistory& h) {
      h.disabled = false;
      h.paused = false;
    });
    rt->thread = base::Thread("Vision", [this, rt] { runWatcher(rt); });
  }
  return {};
}

base::Error WatcherEngine::Impl::stop(const std::string& id) {
  std::shared_ptr<watcherRuntime> rt;
  engine::WatcherConfig copy, loaded;
  {
    std::unique_lock lk(mu);
    auto it = watchers.find(id);
    if (it == watchers.end()) return {};
    rt = it->second;
    copy = rt->config;
    loaded = rt->loaded;
    rt->running = false;
    watchers.erase(it);
    rt->stop.cancel();
    retired.push_back(rt);
  }
  persistWatcherConfig(copy, loaded);
  clearPersonalityOverride(id);
  emit("ombrel:watcher-state-changed", {{"watcherId", id}, {"active", false}});
  // A stop from the watcher's own trigger action must not wait for itself.
  if (rt->taskID.load() != std::this_thread::get_id()) {
    rt->done->Wait();
    std::thread task;
    {
      std::unique_lock lk(mu);
      task = std::move(rt->thread);
      std::erase(retired, rt);
    }
    if (task.joinable()) task.join();
  }
  return {};
}

// The running copy goes back only over the entry it was started from: an edit saved meanwhile
// is newer and stays.
void WatcherEngine::Impl::persistWatcherConfig(const engine::WatcherConfig& copy, const engine::WatcherConfig& loaded) {
  if (!opts.store) return;
  const std::string profile = profileOf(copy.ID);
  if (profile.empty()) return;
  auto encode = [](const engine::WatcherConfig& w) {
    base::JsonWriter jw;
    engine::WriteJson(jw, w);
    auto s = jw.Finish();
    return s ? *s : std::string();
  };
  const std::string started = encode(loaded), running = encode(copy);
  base::Error err = opts.store->Update(profile, [&](std::vector<engine::WatcherConfig>& list) {
    for (engine::WatcherConfig& w : list) {
      if (w.ID != copy.ID) continue;
      if (encode(w) == started && running != started) w = copy;
      return base::Error();
    }
    return base::Error::Format("watcher {} not found", copy.ID);
  });
  if (err) base::Logf("[Vision] watcher write-back skipped id={} err={}", base::Quote(copy.ID), base::Quote(err.Message()));
}

base::Error WatcherEngine::Impl::remove(const std::string& id) {
  bool started;
  {
    std::shared_lock lk(mu);
    started = watchers.contains(id);
  }
  if (started) static_cast<void>(stop(id));
  const std::string profile = profileOf(id);
  if (profile.empty()) return base::Error::Format("watcher profile not found for {}", id);
  if (!opts.store) return base::Error::New("watcher store not configured");
  TRY(opts.store->Update(profile, [&](std::vector<engine::WatcherConfig>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const engine::WatcherConfig& w) { return w.ID == id; });
    if (it == list.end()) return base::Error::Format("watcher {} not found", id);
    list.erase(it);
    return base::Error();
  }));
  std::unique_lock lk(mu);
  watcherProfile.erase(id);
  return {};
}

std::string WatcherEngine::Impl::profileOf(const std::string& watcher_id) {
  std::shared_lock lk(mu);
  auto it = watcherProfile.find(watcher_id);
  return it == watcherProfile.end() ? std::string() : it->second;
}

void WatcherEngine::Impl::applyPersonalityOverride(const std::string& watcher_id, const std::string& personality_id) {
  std::string profile;
  std::function<std::string(const std::string&)> provider;
  {
    std::shared_lock lk(mu);
    auto it = watcherProfile.find(watcher_id);
    if (it == watcherProfile.end()) return;
    profile = it->second;
    provider = personality;
  }
  const std::string def = provider ? provider(profile) : "";
  {
    std::unique_lock lk(mu);
    currentOverride = PersonalityOverride{def, personality_id, watcher_id};
  }
  emit("ombrel:personality-override",
       {{"profileId", profile}, {"activePersonalityId", personality_id}, {"source", watcher_id}});
}

void WatcherEngine::Impl::clearPersonalityOverride(const std::string& watcher_id) {
  std::string profile;
  {
    std::unique_lock lk(mu);
    if (!currentOverride || currentOverride->OverrideSource != watcher_id) return;
    currentOverride.reset();
    auto it = watcherProfile.find(watcher_id);
    if (it != watcherProfile.end()) profile = it->second;
  }
  emit("ombrel:personality-override", {{"profileId", profile}, {"activePersonalityId", ""}, {"source", watcher_id}});
}

void WatcherEngine::Impl::stopAll() {
  std::vector<std::string> ids;
  {
    std::shared_lock lk(mu);
    for (const auto& [id, rt] : watchers) ids.push_back(id);
  }
  for (const std::string& id : ids) static_cast<void>(stop(id));
  std::vector<std::shared_ptr<watcherRuntime>> left;
  {
    std::unique_lock lk(mu);
    left.swap(retired);
  }
  for (auto& rt : left) {
    rt->stop.cancel();
    if (rt->thread.joinable()) rt->thread.join();
  }
}

// ---------------- The public face ----------------

WatcherEngine::WatcherEngine(WatcherEngineOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}
WatcherEngine::~WatcherEngine() { impl_->stopAll(); }

void WatcherEngine::SetUserIdleProvider(std::shared_ptr<UserIdleProvider> provider) {
  std::unique_lock lk(impl_->mu);
  impl_->idle = std::move(provider);
}
void WatcherEngine::SetVisionClient(std::shared_ptr<engine::VisionClient> client) {
  std::unique_lock lk(impl_->mu);
  impl_->vision = std::move(client);
}
void WatcherEngine::SetPersonalityProvider(std::function<std::string(const std::string&)> provider) {
  std::unique_lock lk(impl_->mu);
  impl_->personality = std::move(provider);
}
void WatcherEngine::SetPersonalityPromptProvider(
    std::function<std::string(const std::string&, const std::string&)> provider) {
  std::unique_lock lk(impl_->mu);
  impl_->personalityPrompt = std::move(provider);
}
void WatcherEngine::SetActionExecutor(engine::WatcherActionExecutor executor) {
  std::unique_lock lk(impl_->mu);
  impl_->executor = std::move(executor);
}
void WatcherEngine::SetActionLogger(std::shared_ptr<engine::VisualActionLogger> logger) {
  std::unique_lock lk(impl_->mu);
  impl_->logger = std::move(logger);
}
void WatcherEngine::SetManualCaptureGuard(WatcherCapture::ManualCaptureGuard guard) {
  impl_->capture.SetManualCaptureGuard(std::move(guard));
}

base::Error WatcherEngine::DeleteWatcher(const std::string& id) { return impl_->remove(id); }

engine::VisionState WatcherEngine::GetState() {
  std::shared_lock lk(impl_->mu);
  engine::VisionState s;
  s.ActiveWatcherCount = static_cast<int64_t>(impl_->watchers.size());
  for (const auto& [id, rt] : impl_->watchers) {
    if (rt->running) ++s.RunningWatcherCount;
  }
  s.TotalWatcherCount = static_cast<int64_t>(impl_->watcherProfile.size());
  s.IsRunning = !impl_->watchers.empty();
  return s;
}

base::Result<std::vector<engine::WatcherConfig>> WatcherEngine::GetWatchers(const std::string& profile_id) {
  auto listing = TRY(ListWatchers(profile_id));
  return std::move(listing.Watchers);
}

base::Result<std::vector<engine::WatcherListEditor::InvalidEntry>> WatcherEngine::GetInvalidWatchers(
    const std::string& profile_id) {
  auto listing = TRY(ListWatchers(profile_id));
  std::vector<InvalidEntry> out;
  for (InvalidWatcher& w : listing.Invalid) out.push_back({std::move(w.Config), std::move(w.Error)});
  return out;
}

base::Result<WatcherListing> WatcherEngine::ListWatchers(const std::string& profile_id) {
  std::unique_lock lk(impl_->mu);
  return impl_->listLocked(profile_id);
}

base::Error WatcherEngine::UpdateWatchers(
    const std::string& profile_id, const std::function<base::Error(std::vector<engine::WatcherConfig>&)>& edit) {
  if (!impl_->opts.store) return base::Error::New("watcher store not configured");
  return impl_->opts.store->Update(profile_id, edit);
}

base::Error WatcherEngine::StartWatcher(const std::string& id) { return impl_->start(id); }
base::Error WatcherEngine::StopWatcher(const std::string& id) { return impl_->stop(id); }

base::Result<engine::WatcherTestResult> WatcherEngine::TestWatcher(const engine::WatcherConfig& cfg,
                                                                   const std::string& session_id) {
  return impl_->test(cfg, session_id);
}

std::optional<engine::WatcherState> WatcherEngine::GetWatcherState(const std::string& id) {
  std::shared_lock lk(impl_->mu);
  auto it = impl_->watchers.find(id);
  if (it == impl_->watchers.end()) return std::nullopt;
  std::lock_guard slk(it->second->stateMu);
  return it->second->state;
}

engine::WatcherStatus WatcherEngine::GetWatcherStatus(const std::string& id) { return impl_->status(id); }

engine::WatcherStatus WatcherEngine::Impl::status(const std::string& id) {
  engine::WatcherStatus out;
  out.State = "stopped";
  {
    std::shared_lock lk(mu);
    if (auto it = watchers.find(id); it != watchers.end()) {
      std::lock_guard slk(it->second->stateMu);
      out.State = it->second->state.IsWaiting ? "waiting" : "running";
      out.WaitingReason = it->second->waitingReason;
      out.ConsecutiveErrors = it->second->state.ConsecutiveErrors;
    }
  }
  std::lock_guard hk(historyMu);
  if (auto h = history.find(id); h != history.end()) {
    if (out.State == "running" && h->second.paused) {
      out.State = "paused";
      out.PauseReason = h->second.pauseReason;
    }
    if (out.State == "stopped" && h->second.disabled) out.State = "disabled";
    out.LastError = h->second.lastError;
    out.LastTriggerAt = h->second.lastTriggerAt;
    out.LastTriggerResult = h->second.lastTriggerResult;
  }
  return out;
}

std::optional<std::string> WatcherEngine::WaitingReason(const std::string& id) {
  std::shared_lock lk(impl_->mu);
  auto it = impl_->watchers.find(id);
  if (it == impl_->watchers.end()) return std::nullopt;
  std::lock_guard slk(it->second->stateMu);
  return it->second->waitingReason;
}

}  // namespace ombrel::vision
