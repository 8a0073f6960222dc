// ManualCommandIndexService: builds, in the background, the forgiving-match index of every
// profile's manual commands for the current account session, one profile at a time, each
// after 40 ms without new requests; keeps the finished indexes, tracks each profile's state
// for the UI ("ombrel:manual-command-index-status", "ombrel:manual-command-index-failures")
// and hands profiles and indexes to the voice engine's resolver. Exact manual matching never
// waits for it: a missing, failed or switched-off index only takes forgiving matching away.
//
// Slow work (reading profiles, building) runs without the lock and is applied only while the
// session generation and the profile's generation it captured are still current.
//
// Lock order: the voice engine service's lock, then mu_, then the account's state lock, then
// the resolver's. Profiles are read, builds run, handlers called and events sent with mu_
// released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/auth/tasks.h"
#include "app/commands/command_account.h"
#include "app/commands/command_profiles.h"
#include "app/commands/manual_index_records.h"
#include "app/event_emitter.h"
#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "engine/resolver/manual/manual_match_index.h"

namespace ombrel::resolver {
class FastTrackResolver;
}

namespace ombrel::app {

// What the service does to a resolver.
class ManualIndexResolver {
 public:
  virtual ~ManualIndexResolver() = default;
  virtual void LoadManualProfile(const std::string& profile_id, std::vector<resolver::ManualCommand> commands,
                                 const std::vector<resolver::LearnedCommand>& learned) = 0;
  virtual void InvalidateManualCommands() = 0;
  virtual void RestoreManualProfile(const std::string& profile_id,
                                    const std::vector<resolver::ManualCommand>& commands) = 0;
  virtual bool ReplaceManualCommandsForProfile(
      const std::string& profile_id, const std::vector<resolver::ManualCommand>& commands) = 0;
  virtual bool InstallManualIndex(
      const std::shared_ptr<const resolver::PreparedManualIndex>& prepared) = 0;
  virtual void ClearManualIndex() = 0;
  virtual void ClearLoadedCache() = 0;
  // The resolver behind this one: two adapters of one resolver give the same.
  virtual const void* target() const { return this; }
};
std::shared_ptr<ManualIndexResolver> AdaptManualIndexResolver(
    std::shared_ptr<resolver::FastTrackResolver> resolver);

using manualCommandIndexBuilder =
    std::function<base::Result<std::shared_ptr<const resolver::PreparedManualIndex>>(
        const base::Context&, const std::vector<resolver::ManualCommand>&)>;

struct ManualIndexServiceOptions {
  manualCommandIndexBuilder builder;  // resolver::PrepareManualIndex when empty
  // Whether forgiving matching is on; forgivingManualCommandsEnabledFromEnvironment() when unset.
  std::optional<bool> enabled;
  std::chrono::nanoseconds quietWait = std::chrono::milliseconds(40);
};

class ManualCommandIndexService {
 public:
  // Registers itself as the profiles' manual-command change handler.
  ManualCommandIndexService(std::shared_ptr<CommandAccount> account,
                            std::shared_ptr<CommandProfileSource> profiles,
                            std::shared_ptr<EventEmitter> events,
                            ManualIndexServiceOptions options = {});
  ~ManualCommandIndexService();
  ManualCommandIndexService(const ManualCommandIndexService&) = delete;
  ManualCommandIndexService& operator=(const ManualCommandIndexService&) = delete;

  void setRefreshHandler(std::function<void(const std::string& profile_id)> handler);
  void setAuthResetHandler(std::function<void(uint64_t session_generation)> handler);
  // Once; not after shutdown.
  void startup(const base::Context& ctx);
  // Once: stops the workers and every build; later calls only clear the active resolver.
  void shutdown();
  void requestProfileBuild(const std::string& profile_id);
  // Whether loadResolverManualProfile reads the profile's commands itself (from the profile
  // source) rather than taking the caller's.
  bool readsProfileCommands() const { return profiles_ != nullptr; }

  // ---- Hand-off to the voice engine's resolver ----
  void setActiveResolver(std::shared_ptr<ManualIndexResolver> resolver);
  void loadResolverManualProfile(const std::string& profile_id,
                                 const std::vector<resolver::ManualCommand>& commands,
                                 const std::vector<resolver::LearnedCommand>& learned,
                                 const std::shared_ptr<ManualIndexResolver>& resolver);
  // Whether a built index of the profile is held (installPreparedIndex may still refuse it).
  bool hasPreparedIndex(const std::string& profile_id);
  bool installPreparedIndex(const std::string& profile_id,
                            const std::vector<resolver::ManualCommand>& commands,
                            const std::shared_ptr<ManualIndexResolver>& resolver);
  bool restoreActiveManualCommands(uint64_t session_generation, const std::string& profile_id,
                                   const std::vector<resolver::ManualCommand>& commands);

  // ---- Bound to the UI ----
  ManualCommandIndexStatus GetProfileStatus(const std::string& profile_id);
  base::Error RebuildProfile(const std::string& profile_id);
  std::vector<ManualCommandIndexProfile> GetStartupFailures();
  base::Error RetryStartupFailures();
  void ContinueWithoutManualCommandIndexing();

 private:
  struct Request {
    std::string profileID;
    std::string profileName;
    std::vector<resolver::ManualCommand> commands;
    uint64_t generation = 0;
    uint64_t sessionGeneration = 0;
  };
  struct Batch {
    std::set<std::string> pending;
    std::map<std::string, ManualCommandIndexProfile> failures;
  };
  struct Snapshot {
    std::string sessionKey;
    uint64_t sessionGeneration = 0;
    uint64_t profileGeneration = 0;
    CommandViewerScope scope;
    std::optional<CommandProfile> profile;
  };
  struct Taken {
    Request request;
    base::Context ctx = base::Context::Background();
  };

  // manual_index_session.cpp
  void handleAuthTransition(const AuthState& next);
  void resetSessionLocked(const AuthState& next);
  void queueScopedStartupBatch(uint64_t session_generation);
  std::optional<uint64_t> createBatch(uint64_t session_generation,
                                      const std::vector<std::string>& ids);
  void authResetWorker();
  void emit(std::string_view name, const std::string& payload);
  void emitFailureNotice();
  void emitProfileStatusIfCurrent(uint64_t session_generation, const ManualCommandIndexStatus& s);

  // manual_index_worker.cpp
  Snapshot readCurrentProfileSnapshot(const std::string& id);
  bool snapshotCurrentLocked(const std::string& id, const Snapshot& s) const;
  uint64_t generationLocked(const std::string& id) const;
  void cancelRunningIfLocked(const std::string& id);
  void queueBuildLocked(const std::string& id);
  void worker();
  bool queueRequested();
  void queueProfile(const std::string& id);
  bool waitForQueueQuiet();
  std::optional<Taken> takeRequest();
  void finishRequest(const base::Result<std::shared_ptr<const resolver::PreparedManualIndex>>& r,
                     const Request& req);
  void finishWithoutIndex(const std::string& id, uint64_t session_generation,
                          const std::string& name, std::string_view state);
  bool completeProfileBatchesLocked(const std::string& id, bool success, const std::string& name);
  bool applyProfileResultIfCurrent(const std::string& id, uint64_t session_generation,
                                   uint64_t profile_generation, bool notice,
                                   const std::function<void(const std::string&)>& refresh,
                                   const ManualCommandIndexStatus& status);

  // Fixed at construction.
  std::shared_ptr<CommandAccount> account_;
  std::shared_ptr<CommandProfileSource> profiles_;
  std::shared_ptr<EventEmitter> events_;
  manualCommandIndexBuilder builder_;
  bool enabled_;
  std::chrono::nanoseconds quietWait_;

  base::Channel<bool> wake_{1};
  base::Channel<bool> authWake_{1};

  mutable std::mutex mu_;
  // Lifecycle.
  bool started_ = false;
  bool closed_ = false;
  bool emitting_ = false;  // startup kept a context: events may be sent
  base::CancelableContext worker_;
  Unsubscribe authUnsubscribe_;
  // Session.
  std::string sessionKey_;
  CommandViewerScope sessionScope_;
  uint64_t sessionGeneration_ = 0;
  // Per session.
  std::map<std::string, uint64_t> generations_;
  std::set<std::string> requestedProfiles_;
  std::map<std::string, Request> pending_;
  std::map<std::string, std::shared_ptr<const resolver::PreparedManualIndex>> indexes_;
  std::map<std::string, ManualCommandIndexStatus> statuses_;
  std::map<uint64_t, Batch> batches_;
  std::map<std::string, std::set<uint64_t>> profileBatches_;
  std::map<std::string, ManualCommandIndexProfile> startupFailures_;
  bool startupFailureIgnored_ = false;
  bool sessionIndexingDisabled_ = false;
  bool authResetRequested_ = false;
  bool authScopeReconcilePending_ = false;
  // The running build.
  std::string runningProfileID_;
  uint64_t runningGeneration_ = 0;
  base::CancelFunc runningCancel_;
  uint64_t nextBatchID_ = 0;
  std::function<void(const std::string&)> refreshHandler_;
  std::function<void(uint64_t)> authResetHandler_;
  std::shared_ptr<ManualIndexResolver> activeResolver_;

  std::thread workerThread_;
  std::thread authResetThread_;
  TaskGroup tasks_;  // start-up batches
};

}  // namespace ombrel::app
