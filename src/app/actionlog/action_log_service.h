// The action log: what the voice engine executed or failed, and what vision saw, each entry
// owned by an account or "guest" and shown only to its owner. At most 100 entries (of which at
// most 25 come from watchers), newest first, kept for every owner in "action_log.json", with
// the current owner's metrics of the local day. New entries are handed on to the receivers
// (analytics, statistics, attribution, session feedback) after every lock is released.
//
// Locks: imageMu_ (visual appends, one at a time) before mu_ (everything else), persistMu_
// (file writes) before a short read of mu_. No lock is held while the account, a context
// provider, a receiver or the event emitter is called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/actionlog/owner.h"
#include "app/event_emitter.h"
#include "base/time/clock.h"
#include "base/errors/error.h"
#include "base/crypto/random.h"
#include "engine/records/action_log_entry.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/metrics.h"

namespace ombrel::app {

inline constexpr std::string_view kActionLogFile = "action_log.json";
inline constexpr std::string_view kActionLogImageFolder = "action-log-images";
inline constexpr size_t kActionLogMaxEntries = 100;
inline constexpr size_t kActionLogMaxWatcherEntries = 25;

// The receivers of new entries of the current owner; each may be absent.
struct ActionLogReceivers {
  std::function<void(const engine::CommandOutcome&)> productAnalyticsOutcome{};
  std::function<void(const std::string& source, std::chrono::milliseconds latency, bool success)> productAnalyticsAction{};
  std::function<void(const engine::CommandOutcome&)> anonymousStatistics{};
  std::function<void(const std::string& milestone)> acquisition{};
  std::function<void(const engine::ActionLogEntry&)> sessionFeedback{};
};

struct ActionLogOptions {
  std::filesystem::path dataDir;
  base::Clock* clock = nullptr;          // null: the system clock
  base::RandomSource* random = nullptr;  // null: the system's
};

class ActionLogService {
 public:
  // () -> (profile ID, name, active binding-set ID).
  using ProfileContextProvider = std::function<std::tuple<std::string, std::string, std::string>()>;
  // (profile ID) -> (game ID, game name).
  using GameContextProvider = std::function<std::pair<std::string, std::string>(const std::string&)>;

  explicit ActionLogService(ActionLogOptions options);
  // Waits for the background writes and deletions already started.
  ~ActionLogService();
  ActionLogService(const ActionLogService&) = delete;
  ActionLogService& operator=(const ActionLogService&) = delete;

  // ---- Wiring ----
  void SetAuthService(std::shared_ptr<ActionLogAccount> account);
  void setReceivers(ActionLogReceivers receivers);
  void setProfileContextProvider(ProfileContextProvider provider);
  void setGameContextProvider(GameContextProvider provider);
  // Stores the event emitter, loads the file and prunes the image folder.
  void startup(std::shared_ptr<EventEmitter> events);

  // ---- The UI's operations ----
  engine::ActionLogSnapshot GetActionLogSnapshot();
  std::vector<engine::ActionLogEntry> GetActionLog();
  void Append(const engine::ActionLogEntry& entry);
  void ClearActionLog();
  engine::Metrics GetMetrics();
  // "data:image/jpeg;base64,..." or "action log image is no longer available".
  base::Result<std::string> GetActionLogImage(const std::string& entryID, const std::string& attachmentID);
  void SetWatcherCounts(int64_t active, int64_t maximum);

  // ---- The engine's and vision's paths ----
  // Keeps the entry's own owner.
  void appendOwnerBound(const engine::ActionLogEntry& entry);
  void updateOwnerBoundResponseText(const std::string& entryID, const std::string& ownerID, const std::string& text);
  // A "vision" or "watcher" entry of the current owner with up to two images.
  void appendVisual(const std::vector<engine::VisualLogImage>& images, const engine::ActionLogEntry& entry);
  std::string currentOwnerID();
  std::shared_ptr<engine::ActionLogger> commandLogger();
  std::shared_ptr<engine::VisualActionLogger> visualLogger();

  // For tests: waits until every background task started so far has ended.
  void Flush();
  std::filesystem::path imageDir() const { return dataDir_ / kActionLogImageFolder; }

 private:
  struct Copy {
    std::vector<engine::ActionLogEntry> entries;
    uint64_t revision = 0;
  };

  void appendEntry(engine::ActionLogEntry entry, bool ownerBound);
  void handOn(const engine::ActionLogEntry& entry, const ActionLogReceivers& receivers);
  engine::Metrics metricsLocked(const std::vector<engine::ActionLogEntry>& list, const std::string& owner) const;
  void emit(std::string_view name, std::string_view payload);
  bool canEmit();
  void persist(const Copy& copy);
  void load();
  void pruneImages();
  void post(std::function<void()> task);
  void workerLoop();
  std::string today() const;
  std::string nowText() const;

  const std::filesystem::path dataDir_;
  base::Clock* const clock_;
  base::RandomSource* const random_;

  std::mutex imageMu_;
  std::mutex persistMu_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<EventEmitter> events_;
  std::shared_ptr<ActionLogAccount> account_;
  std::vector<engine::ActionLogEntry> entries_;
  uint64_t persistRevision_ = 0;
  ProfileContextProvider profileContext_;
  GameContextProvider gameContext_;
  int64_t activeWatchers_ = 0;
  int64_t maxWatchers_ = 0;
  ActionLogReceivers receivers_;
  // Set when a damaged file could not be set aside: writing would destroy it.
  bool writesRefused_ = false;

  std::mutex taskMu_;
  std::condition_variable taskCv_;
  std::deque<std::function<void()>> tasks_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

// Walks from the newest entry: watcher entries beyond the 25 newest are dropped, every other
// entry is kept while fewer than 100 are kept. Returns the dropped entries.
std::vector<engine::ActionLogEntry> enforceActionLogRetention(std::vector<engine::ActionLogEntry>& list);
bool isActionLogVisualEntry(const engine::ActionLogEntry& e);
// "cached", "manual" or "manual_fuzzy", trimmed and in any case.
bool isActionLogCacheHit(std::string_view source);

}  // namespace ombrel::app
