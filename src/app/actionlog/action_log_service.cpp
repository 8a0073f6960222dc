#include "app/actionlog/action_log_service.h"

#include <set>

#include "app/actionlog/images.h"
#include "app/actionlog/persistence.h"
#include "base/errors/barrier.h"
#include "base/text/trim.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/time/time.h"
#include "base/text/unicode.h"
#include "engine/commandtext/command_text.h"

namespace ombrel::app {
namespace {

bool IsCommandEntry(const engine::ActionLogEntry& e) { return !isActionLogVisualEntry(e); }

bool CountsAsExecuted(const engine::ActionLogEntry& e) {
  return e.Outcome ? e.Outcome->Outcome == "executed" : e.Success;
}

std::string MetricsJson(const engine::Metrics& m) {
  base::JsonWriter w;
  WriteJson(w, m);
  return w.Finish().value_or("null");
}

}  // namespace

bool isActionLogVisualEntry(const engine::ActionLogEntry& e) { return e.Kind == "vision" || e.Kind == "watcher"; }

bool isActionLogCacheHit(std::string_view source) {
  const std::string s = base::TrimLower(source);
  return s == "cached" || s == "manual" || s == "manual_fuzzy";
}

std::vector<engine::ActionLogEntry> enforceActionLogRetention(std::vector<engine::ActionLogEntry>& list) {
  std::vector<engine::ActionLogEntry> kept, dropped;
  size_t watchers = 0;
  for (engine::ActionLogEntry& e : list) {
    const bool watcher = e.Kind == "watcher";
    if ((watcher && watchers >= kActionLogMaxWatcherEntries) || kept.size() >= kActionLogMaxEntries) {
      dropped.push_back(std::move(e));
      continue;
    }
    if (watcher) ++watchers;
    kept.push_back(std::move(e));
  }
  list = std::move(kept);
  return dropped;
}

ActionLogService::ActionLogService(ActionLogOptions options)
    : dataDir_(std::move(options.dataDir)),
      clock_(options.clock ? options.clock : &base::SystemClock()),
      random_(options.random ? options.random : &base::SystemRandom()),
      worker_(base::Thread("ActionLog", [this] { workerLoop(); })) {}

ActionLogService::~ActionLogService() {
  {
    std::lock_guard lk(taskMu_);
    stopping_ = true;
  }
  taskCv_.notify_all();
  worker_.join();
}

// ---- Wiring ----

void ActionLogService::SetAuthService(std::shared_ptr<ActionLogAccount> account) {
  std::unique_lock lk(mu_);
  account_ = std::move(account);
}

void ActionLogService::setReceivers(ActionLogReceivers receivers) {
  std::unique_lock lk(mu_);
  receivers_ = std::move(receivers);
}

void ActionLogService::setProfileContextProvider(ProfileContextProvider provider) {
  std::unique_lock lk(mu_);
  profileContext_ = std::move(provider);
}

void ActionLogService::setGameContextProvider(GameContextProvider provider) {
  std::unique_lock lk(mu_);
  gameContext_ = std::move(provider);
}

void ActionLogService::startup(std::shared_ptr<EventEmitter> events) {
  load();
  {
    std::unique_lock lk(mu_);
    events_ = std::move(events);
  }
  pruneImages();
}

// ---- Owner, events, time ----

std::string ActionLogService::currentOwnerID() {
  std::shared_ptr<ActionLogAccount> account;
  {
    std::shared_lock lk(mu_);
    account = account_;
  }
  return actionLogOwnerID(account.get());
}

bool ActionLogService::canEmit() {
  std::shared_lock lk(mu_);
  return events_ != nullptr;
}

void ActionLogService::emit(std::string_view name, std::string_view payload) {
  std::shared_ptr<EventEmitter> events;
  {
    std::shared_lock lk(mu_);
    events = events_;
  }
  if (events) events->Emit(name, payload);
}

std::string ActionLogService::nowText() const {
  return base::FormatRFC3339(base::Time::FromTimePoint(clock_->WallNow()).Local());
}

std::string ActionLogService::today() const { return nowText().substr(0, 10); }

engine::Metrics ActionLogService::metricsLocked(const std::vector<engine::ActionLogEntry>& list,
                                                const std::string& owner) const {
  engine::Metrics m;
  m.ActiveWatchers = activeWatchers_;
  m.MaxWatchers = maxWatchers_;
  const std::string day = today();
  int64_t latency = 0, hits = 0;
  for (const engine::ActionLogEntry& e : list) {
    if (!owner.empty() && !ActionLogBelongsTo(e.OwnerID, owner)) continue;
    if (!IsCommandEntry(e) || !e.Timestamp.starts_with(day)) continue;
    ++m.CommandsToday;
    latency += e.LatencyMs;
    if (isActionLogCacheHit(e.Source)) ++hits;
  }
  if (m.CommandsToday > 0) {
    m.AvgLatencyMs = latency / m.CommandsToday;
    m.CacheHitRate = static_cast<double>(hits) / static_cast<double>(m.CommandsToday);
  }
  return m;
}

// ---- Appends ----

void ActionLogService::Append(const engine::ActionLogEntry& entry) { appendEntry(entry, false); }

void ActionLogService::appendOwnerBound(const engine::ActionLogEntry& entry) { appendEntry(entry, true); }

void ActionLogService::appendEntry(engine::ActionLogEntry entry, bool ownerBound) {
  if (base::Error err = checkActionLogEntryBounds(entry)) {
    base::Logf("[ActionLog] entry not logged: {}", err.Message());
    return;
  }
  const std::string owner = currentOwnerID();
  if (!owner.empty() && !ownerBound) entry.OwnerID = owner;
  entry.CanonicalPhrase = commandtext::Canonical(entry.Phrase);
  if (base::TrimUnicodeSpace(entry.Timestamp).empty()) entry.Timestamp = nowText();
  const bool ownersEntry = owner.empty() || ActionLogBelongsTo(entry.OwnerID, owner);
  if (!entry.ProfileID.empty() && (entry.GameID.empty() || entry.GameName.empty()) && ownersEntry) {
    GameContextProvider game;
    {
      std::shared_lock lk(mu_);
      game = gameContext_;
    }
    if (game) {
      auto [id, name] = game(entry.ProfileID);
      if (entry.GameID.empty()) entry.GameID = id;
      if (entry.GameName.empty()) entry.GameName = name;
    }
  }

  std::vector<engine::ActionLogEntry> dropped;
  engine::Metrics metrics;
  ActionLogReceivers receivers;
  Copy copy;
  {
    std::unique_lock lk(mu_);
    entries_.insert(entries_.begin(), entry);
    dropped = enforceActionLogRetention(entries_);
    metrics = metricsLocked(entries_, owner);
    receivers = receivers_;
    copy.entries = entries_;
    copy.revision = ++persistRevision_;
  }
  const bool droppedImages = std::any_of(dropped.begin(), dropped.end(), [](const engine::ActionLogEntry& e) {
    return e.Visual && !e.Visual->Attachments.empty();
  });
  if (droppedImages) post([this, dropped = std::move(dropped)] { removeActionLogImages(imageDir(), dropped); });
  if (canEmit()) {
    emit("ombrel:action-log-updated", "null");
    emit("ombrel:metrics", MetricsJson(metrics));
  }
  post([this, copy = std::move(copy)] { persist(copy); });
  handOn(entry, receivers);
}

void ActionLogService::handOn(const engine::ActionLogEntry& entry, const ActionLogReceivers& receivers) {
  const std::string owner = currentOwnerID();
  if (!owner.empty() && !ActionLogBelongsTo(entry.OwnerID, owner)) return;
  const bool command = IsCommandEntry(entry);
  if (command) {
    if (entry.Outcome && receivers.productAnalyticsOutcome) {
      receivers.productAnalyticsOutcome(*entry.Outcome);
    } else if (!entry.Outcome && receivers.productAnalyticsAction) {
      receivers.productAnalyticsAction(entry.Source, std::chrono::milliseconds(entry.LatencyMs), entry.Success);
    }
    if (entry.Outcome && receivers.anonymousStatistics) receivers.anonymousStatistics(*entry.Outcome);
    if (CountsAsExecuted(entry) && receivers.acquisition) {
      post([this, record = receivers.acquisition, entryOwner = entry.OwnerID] {
        const std::string now = currentOwnerID();
        if (now.empty() || ActionLogBelongsTo(entryOwner, now)) record("first_action_executed");
      });
    }
  }
  if (receivers.sessionFeedback) receivers.sessionFeedback(entry);
}

void ActionLogService::updateOwnerBoundResponseText(const std::string& entryID, const std::string& ownerID,
                                                    const std::string& text) {
  const std::string id = base::TrimmedUnicode(entryID), owner = base::TrimmedUnicode(ownerID), reply = base::TrimmedUnicode(text);
  if (id.empty() || owner.empty() || reply.empty()) return;
  Copy copy;
  {
    std::unique_lock lk(mu_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const engine::ActionLogEntry& e) {
      return e.ID == id && ActionLogBelongsTo(e.OwnerID, owner);
    });
    if (it == entries_.end() || it->ResponseText == reply) return;
    it->ResponseText = reply;
    copy.entries = entries_;
    copy.revision = ++persistRevision_;
  }
  if (canEmit()) emit("ombrel:action-log-updated", "null");
  post([this, copy = std::move(copy)] { persist(copy); });
}

void ActionLogService::ClearActionLog() {
  const std::string owner = currentOwnerID();
  std::vector<engine::ActionLogEntry> removed;
  engine::Metrics metrics;
  Copy copy;
  {
    std::unique_lock lk(mu_);
    std::vector<engine::ActionLogEntry> kept;
    for (engine::ActionLogEntry& e : entries_) {
      if (owner.empty() || ActionLogBelongsTo(e.OwnerID, owner)) {
        removed.push_back(std::move(e));
      } else {
        kept.push_back(std::move(e));
      }
    }
    entries_ = std::move(kept);
    copy.entries = entries_;
    copy.revision = ++persistRevision_;
    metrics = metricsLocked(entries_, owner);
  }
  removeActionLogImages(imageDir(), removed);
  if (canEmit()) {
    emit("ombrel:action-log-cleared", "null");
    emit("ombrel:metrics", MetricsJson(metrics));
  }
  persist(copy);
}

// ---- Reading ----

engine::ActionLogSnapshot ActionLogService::GetActionLogSnapshot() {
  engine::ActionLogSnapshot snap;
  snap.OwnerID = currentOwnerID();
  std::shared_lock lk(mu_);
  for (const engine::ActionLogEntry& e : entries_) {
    if (snap.OwnerID.empty() || ActionLogBelongsTo(e.OwnerID, snap.OwnerID)) snap.Entries.push_back(e);
  }
  return snap;
}

std::vector<engine::ActionLogEntry> ActionLogService::GetActionLog() { return GetActionLogSnapshot().Entries; }

engine::Metrics ActionLogService::GetMetrics() {
  const std::string owner = currentOwnerID();
  std::shared_lock lk(mu_);
  return metricsLocked(entries_, owner);
}

void ActionLogService::SetWatcherCounts(int64_t active, int64_t maximum) {
  std::unique_lock lk(mu_);
  activeWatchers_ = active;
  maxWatchers_ = maximum;
}

// ---- Background tasks ----

void ActionLogService::post(std::function<void()> task) {
  {
    std::lock_guard lk(taskMu_);
    tasks_.push_back(std::move(task));
  }
  taskCv_.notify_all();
}

void ActionLogService::workerLoop() {
  std::unique_lock lk(taskMu_);
  for (;;) {
    taskCv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lk.unlock();
    task();
    lk.lock();
    --running_;
    taskCv_.notify_all();
  }
}

void ActionLogService::Flush() {
  std::unique_lock lk(taskMu_);
  taskCv_.wait(lk, [this] { return tasks_.empty() && running_ == 0; });
}

void ActionLogService::pruneImages() {
  std::set<std::string> referenced;
  {
    std::shared_lock lk(mu_);
    for (const engine::ActionLogEntry& e : entries_) {
      if (!e.Visual) continue;
      for (const engine::ActionLogAttachment& a : e.Visual->Attachments) referenced.insert(a.ID);
    }
  }
  pruneActionLogImages(imageDir(), referenced);
}

}  // namespace ombrel::app
