// The manual-command index service's account sessions, lifecycle, start-up batches and events.
#include <algorithm>

#include "app/commands/manual_index_service.h"
#include "base/text/trim.h"
#include "base/errors/barrier.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {

namespace {

class FastTrackIndexResolver final : public ManualIndexResolver {
 public:
  explicit FastTrackIndexResolver(std::shared_ptr<resolver::FastTrackResolver> r)
      : r_(std::move(r)) {}
  void LoadManualProfile(const std::string& id, std::vector<resolver::ManualCommand> c,
                         const std::vector<resolver::LearnedCommand>& l) override {
    r_->LoadManualProfile(id, std::move(c), l);
  }
  void InvalidateManualCommands() override { r_->InvalidateManualCommands(); }
  void RestoreManualProfile(const std::string& id,
                            const std::vector<resolver::ManualCommand>& c) override {
    r_->RestoreManualProfile(id, c);
  }
  bool ReplaceManualCommandsForProfile(const std::string& id,
                                       const std::vector<resolver::ManualCommand>& c) override {
    return r_->ReplaceManualCommandsForProfile(id, c);
  }
  bool InstallManualIndex(const std::shared_ptr<const resolver::PreparedManualIndex>& p) override {
    return r_->InstallManualIndex(p);
  }
  void ClearManualIndex() override { r_->ClearManualIndex(); }
  void ClearLoadedCache() override { r_->ClearLoadedCache(); }
  const void* target() const override { return r_.get(); }

 private:
  std::shared_ptr<resolver::FastTrackResolver> r_;
};

}  // namespace

std::shared_ptr<ManualIndexResolver> AdaptManualIndexResolver(
    std::shared_ptr<resolver::FastTrackResolver> resolver) {
  if (!resolver) return nullptr;
  return std::make_shared<FastTrackIndexResolver>(std::move(resolver));
}

ManualCommandIndexService::ManualCommandIndexService(std::shared_ptr<CommandAccount> account,
                                                     std::shared_ptr<CommandProfileSource> profiles,
                                                     std::shared_ptr<EventEmitter> events,
                                                     ManualIndexServiceOptions options)
    : account_(std::move(account)),
      profiles_(std::move(profiles)),
      events_(std::move(events)),
      builder_(options.builder ? std::move(options.builder) : manualCommandIndexBuilder(
                                                                  resolver::PrepareManualIndex)),
      enabled_(options.enabled.value_or(resolver::forgivingManualCommandsEnabledFromEnvironment())),
      quietWait_(options.quietWait),
      worker_(base::WithCancel(base::Context::Background())) {
  if (account_) sessionScope_ = manualCommandIndexProfileScope(account_->Session().state);
  if (profiles_) {
    profiles_->SetManualCommandChangeHandler(
        [this](const std::string& id) { requestProfileBuild(id); });
  }
}

ManualCommandIndexService::~ManualCommandIndexService() {
  shutdown();
  if (profiles_) profiles_->SetManualCommandChangeHandler(nullptr);
}

void ManualCommandIndexService::setRefreshHandler(std::function<void(const std::string&)> h) {
  std::lock_guard lk(mu_);
  refreshHandler_ = std::move(h);
}

void ManualCommandIndexService::setAuthResetHandler(std::function<void(uint64_t)> h) {
  std::lock_guard lk(mu_);
  authResetHandler_ = std::move(h);
}

void ManualCommandIndexService::startup(const base::Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (started_ || closed_) return;
    worker_.cancel();
    worker_ = base::WithCancel(ctx);
    emitting_ = true;
    started_ = true;
  }
  std::optional<AuthState> snapshot;
  base::CancelableContext gate = base::WithCancel(base::Context::Background());
  if (account_) {
    auto [unsubscribe, state] = account_->AddListenerWithSnapshot(
        [this, open = gate.ctx](const AuthState&, const AuthState& next) {
          open.Wait();
          handleAuthTransition(next);
        });
    bool closed;
    {
      std::lock_guard lk(mu_);
      closed = closed_;
      if (!closed) authUnsubscribe_ = unsubscribe;
    }
    if (closed) {
      unsubscribe();
      gate.cancel();
      return;
    }
    snapshot = state;
  }
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      workerThread_ = base::Thread("ManualIndex", [this] { worker(); });
      authResetThread_ = base::Thread("ManualIndex", [this] { authResetWorker(); });
    }
  }
  if (snapshot) handleAuthTransition(*snapshot);
  gate.cancel();
}

void ManualCommandIndexService::shutdown() {
  Unsubscribe unsubscribe;
  {
    std::lock_guard lk(mu_);
    activeResolver_.reset();
    if (closed_) return;
    closed_ = true;
    unsubscribe = std::move(authUnsubscribe_);
    if (runningCancel_) runningCancel_();
    worker_.cancel();
  }
  if (unsubscribe) unsubscribe();
  if (workerThread_.joinable()) workerThread_.join();
  if (authResetThread_.joinable()) authResetThread_.join();
  tasks_.JoinAll();
}

void ManualCommandIndexService::handleAuthTransition(const AuthState& next_in) {
  uint64_t generation = 0;
  std::string key;
  {
    std::lock_guard lk(mu_);
    const AuthState next = account_ ? account_->Session().state : next_in;
    key = manualCommandIndexSessionKey(next);
    if (closed_ || !started_ || key == sessionKey_) return;
    resetSessionLocked(next);
    authResetRequested_ = true;
    authScopeReconcilePending_ = true;
    generation = sessionGeneration_;
    if (activeResolver_) {
      activeResolver_->InvalidateManualCommands();
      activeResolver_->ClearLoadedCache();
    }
  }
  authWake_.TrySend(true);
  if (!key.empty() && enabled_) {
    tasks_.Spawn([this, generation] { queueScopedStartupBatch(generation); });
  }
}

void ManualCommandIndexService::resetSessionLocked(const AuthState& next) {
  if (runningCancel_) runningCancel_();
  sessionKey_ = manualCommandIndexSessionKey(next);
  sessionScope_ = manualCommandIndexProfileScope(next);
  ++sessionGeneration_;
  pending_.clear();
  requestedProfiles_.clear();
  generations_.clear();
  indexes_.clear();
  statuses_.clear();
  batches_.clear();
  profileBatches_.clear();
  startupFailures_.clear();
  startupFailureIgnored_ = false;
  sessionIndexingDisabled_ = false;
  runningProfileID_.clear();
  runningGeneration_ = 0;
  runningCancel_ = nullptr;
}

void ManualCommandIndexService::queueScopedStartupBatch(uint64_t session_generation) {
  if (!enabled_ || !profiles_) return;
  std::vector<std::string> ids;
  for (const CommandProfile& p : profiles_->GetProfiles()) {
    if (resolver::HasIndexableManualCommands(p.ManualCommands)) ids.push_back(p.ID);
  }
  if (ids.empty()) return;
  if (!createBatch(session_generation, ids)) return;
  for (const std::string& id : ids) requestProfileBuild(id);
}

std::optional<uint64_t> ManualCommandIndexService::createBatch(
    uint64_t session_generation, const std::vector<std::string>& ids) {
  std::lock_guard lk(mu_);
  if (closed_ || sessionKey_.empty() || session_generation != sessionGeneration_ || ids.empty()) {
    return std::nullopt;
  }
  const uint64_t batch_id = ++nextBatchID_;
  Batch batch;
  for (const std::string& raw : ids) {
    const std::string id = base::TrimmedUnicode(raw);
    if (!id.empty()) batch.pending.insert(id);
  }
  if (batch.pending.empty()) return std::nullopt;
  for (const std::string& id : batch.pending) profileBatches_[id].insert(batch_id);
  batches_[batch_id] = std::move(batch);
  return batch_id;
}

void ManualCommandIndexService::authResetWorker() {
  const base::Context ctx = [&] {
    std::lock_guard lk(mu_);
    return worker_.ctx;
  }();
  while (authWake_.Receive(ctx)) {
    for (;;) {
      std::function<void(uint64_t)> handler;
      uint64_t generation = 0;
      {
        std::lock_guard lk(mu_);
        if (closed_ || !authResetRequested_) break;
        authResetRequested_ = false;
        handler = authResetHandler_;
        generation = sessionGeneration_;
      }
      if (handler) handler(generation);
      emitFailureNotice();
    }
  }
}

void ManualCommandIndexService::emit(std::string_view name, const std::string& payload) {
  {
    std::lock_guard lk(mu_);
    if (!emitting_) return;
  }
  if (events_) events_->Emit(name, payload);
}

void ManualCommandIndexService::emitFailureNotice() {
  std::vector<ManualCommandIndexProfile> list;
  {
    std::lock_guard lk(mu_);
    for (const auto& [id, p] : startupFailures_) list.push_back(p);
  }
  SortIndexProfiles(list);
  emit(kIndexFailuresEvent, FailureNoticeJson(list));
}

void ManualCommandIndexService::emitProfileStatusIfCurrent(uint64_t session_generation,
                                                    const ManualCommandIndexStatus& s) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || session_generation != sessionGeneration_) return;
  }
  emit(kIndexStatusEvent, StatusJson(s));
}

}  // namespace ombrel::app
