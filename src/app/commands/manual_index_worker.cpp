// The manual-command index service's build requests, its worker and how results are applied.
#include "app/commands/manual_index_service.h"
#include "base/text/trim.h"
#include "base/errors/log.h"
#include "base/text/quote.h"

namespace ombrel::app {

using resolver::PreparedManualIndex;

uint64_t ManualCommandIndexService::generationLocked(const std::string& id) const {
  auto it = generations_.find(id);
  return it == generations_.end() ? 0 : it->second;
}

void ManualCommandIndexService::cancelRunningIfLocked(const std::string& id) {
  if (runningProfileID_ == id && runningCancel_) runningCancel_();
}

ManualCommandIndexService::Snapshot ManualCommandIndexService::readCurrentProfileSnapshot(
    const std::string& id) {
  Snapshot s;
  {
    std::lock_guard lk(mu_);
    s.sessionKey = sessionKey_;
    s.sessionGeneration = sessionGeneration_;
    s.profileGeneration = generationLocked(id);
    s.scope = sessionScope_;
  }
  if (profiles_) s.profile = profiles_->GetProfileForViewerScope(id, s.scope);
  return s;
}

bool ManualCommandIndexService::snapshotCurrentLocked(const std::string& id,
                                                      const Snapshot& s) const {
  return s.sessionKey == sessionKey_ && s.sessionGeneration == sessionGeneration_ &&
         s.profileGeneration == generationLocked(id);
}

void ManualCommandIndexService::queueBuildLocked(const std::string& id) {
  ++generations_[id];
  indexes_.erase(id);
  requestedProfiles_.insert(id);
  cancelRunningIfLocked(id);
}

void ManualCommandIndexService::requestProfileBuild(const std::string& raw_id) {
  const std::string id = base::TrimmedUnicode(raw_id);
  if (id.empty()) return;
  for (;;) {
    const Snapshot snap = readCurrentProfileSnapshot(id);
    const std::vector<resolver::ManualCommand> commands =
        snap.profile ? snap.profile->ManualCommands : std::vector<resolver::ManualCommand>{};
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      if (!snapshotCurrentLocked(id, snap)) continue;
      // Exact matching follows every edit at once, indexed or not.
      if (activeResolver_) activeResolver_->ReplaceManualCommandsForProfile(id, commands);
      if (!enabled_ || sessionKey_.empty() || sessionIndexingDisabled_) return;
      queueBuildLocked(id);
    }
    wake_.TrySend(true);
    return;
  }
}

void ManualCommandIndexService::worker() {
  const base::Context ctx = [&] {
    std::lock_guard lk(mu_);
    return worker_.ctx;
  }();
  while (wake_.Receive(ctx)) {
    for (;;) {
      const bool pending = queueRequested();
      if (!pending) {
        std::lock_guard lk(mu_);
        if (requestedProfiles_.empty()) break;
        continue;
      }
      if (!waitForQueueQuiet()) return;
      queueRequested();
      std::optional<Taken> taken = takeRequest();
      if (!taken) break;
      const auto result = builder_(taken->ctx, taken->request.commands);
      finishRequest(result, taken->request);
    }
  }
}

// Queues every requested profile; true when a request is pending afterwards.
bool ManualCommandIndexService::queueRequested() {
  std::set<std::string> ids;  // ascending byte order
  {
    std::lock_guard lk(mu_);
    ids.swap(requestedProfiles_);
  }
  for (const std::string& id : ids) queueProfile(id);
  std::lock_guard lk(mu_);
  return !pending_.empty();
}

bool ManualCommandIndexService::waitForQueueQuiet() {
  const base::Context ctx = [&] {
    std::lock_guard lk(mu_);
    return worker_.ctx;
  }();
  for (;;) {
    base::CancelableContext timer = base::WithTimeout(ctx, quietWait_);
    const bool woken = static_cast<bool>(wake_.Receive(timer.ctx));
    timer.cancel();
    if (ctx.IsDone()) return false;
    if (!woken) return true;
  }
}

void ManualCommandIndexService::queueProfile(const std::string& raw_id) {
  const std::string id = base::TrimmedUnicode(raw_id);
  if (id.empty()) return;
  uint64_t generation;
  std::string key;
  {
    std::lock_guard lk(mu_);
    key = sessionKey_;
    generation = sessionGeneration_;
  }
  if (key.empty()) return;
  std::optional<CommandProfile> profile = profiles_ ? profiles_->GetProfile(id) : std::nullopt;
  if (!profile) return finishWithoutIndex(id, generation, "", kIndexNotNeeded);
  if (!resolver::HasIndexableManualCommands(profile->ManualCommands)) {
    return finishWithoutIndex(id, generation, profile->Name, kIndexNotNeeded);
  }
  ManualCommandIndexStatus status;
  {
    std::lock_guard lk(mu_);
    if (closed_ || key != sessionKey_ || generation != sessionGeneration_) return;
    if (sessionIndexingDisabled_) {
      status = {id, profile->Name, std::string(kIndexDisabled),
                std::string(kIndexSessionDisabledMessage), true};
      statuses_[id] = status;
      pending_.erase(id);
      indexes_.erase(id);
    } else {
      const uint64_t profile_generation = ++generations_[id];
      pending_[id] = Request{id, profile->Name, std::move(profile->ManualCommands),
                             profile_generation, generation};
      status = {id, profile->Name, std::string(kIndexQueued), "", true};
      statuses_[id] = status;
      cancelRunningIfLocked(id);
    }
  }
  emitProfileStatusIfCurrent(generation, status);
  if (status.State == kIndexQueued) wake_.TrySend(true);
}

std::optional<ManualCommandIndexService::Taken> ManualCommandIndexService::takeRequest() {
  Taken taken;
  ManualCommandIndexStatus status;
  {
    std::lock_guard lk(mu_);
    if (closed_ || pending_.empty()) return std::nullopt;
    auto it = pending_.begin();  // the smallest profile ID
    taken.request = std::move(it->second);
    pending_.erase(it);
    base::CancelableContext build = base::WithCancel(worker_.ctx);
    taken.ctx = build.ctx;
    runningProfileID_ = taken.request.profileID;
    runningGeneration_ = taken.request.generation;
    runningCancel_ = build.cancel;
    status = {taken.request.profileID, taken.request.profileName, std::string(kIndexBuilding), "",
              true};
    statuses_[status.ProfileID] = status;
  }
  emitProfileStatusIfCurrent(taken.request.sessionGeneration, status);
  return taken;
}

void ManualCommandIndexService::finishRequest(
    const base::Result<std::shared_ptr<const PreparedManualIndex>>& result, const Request& req) {
  ManualCommandIndexStatus status{req.profileID, req.profileName, "", "", true};
  base::Error failure;
  bool notice;
  std::function<void(const std::string&)> refresh;
  {
    std::lock_guard lk(mu_);
    if (runningProfileID_ == req.profileID && runningGeneration_ == req.generation) {
      if (runningCancel_) runningCancel_();
      runningProfileID_.clear();
      runningGeneration_ = 0;
      runningCancel_ = nullptr;
    }
    if (closed_ || sessionIndexingDisabled_ || req.sessionGeneration != sessionGeneration_ ||
        req.generation != generationLocked(req.profileID)) {
      return;
    }
    const bool built = result && *result && req.commands.size() <= resolver::kMaxManualIndexCommands &&
                       (*result)->Matches(req.commands);
    if (built) {
      status.State = kIndexReady;
      indexes_[req.profileID] = *result;
    } else {
      failure = result ? base::Error::New("manual command index snapshot mismatch") : result.error();
      status.State = kIndexFailed;
      status.Message = kIndexFailedMessage;
      indexes_.erase(req.profileID);
    }
    statuses_[req.profileID] = status;
    notice = completeProfileBatchesLocked(req.profileID, built, req.profileName);
    refresh = refreshHandler_;
  }
  const bool applied = applyProfileResultIfCurrent(req.profileID, req.sessionGeneration,
                                                   req.generation, notice, refresh, status);
  if (applied && failure) {
    base::Logf("[ManualIndex] build failed profile_id={} err={}", base::Quote(req.profileID),
               failure);
  }
}

void ManualCommandIndexService::finishWithoutIndex(const std::string& id,
                                                   uint64_t session_generation,
                                                   const std::string& name,
                                                   std::string_view state) {
  ManualCommandIndexStatus status{id, name, std::string(state), "", false};
  uint64_t profile_generation;
  bool notice;
  std::function<void(const std::string&)> refresh;
  {
    std::lock_guard lk(mu_);
    if (closed_ || session_generation != sessionGeneration_) return;
    profile_generation = ++generations_[id];
    pending_.erase(id);
    indexes_.erase(id);
    statuses_[id] = status;
    cancelRunningIfLocked(id);
    notice = completeProfileBatchesLocked(id, true, name);
    refresh = refreshHandler_;
  }
  applyProfileResultIfCurrent(id, session_generation, profile_generation, notice, refresh, status);
}

bool ManualCommandIndexService::completeProfileBatchesLocked(const std::string& id, bool success,
                                                             const std::string& name) {
  bool notice = false;
  if (success) {
    for (auto& [batch_id, batch] : batches_) batch.failures.erase(id);
    if (startupFailures_.erase(id) > 0) notice = true;
  }
  auto memberships = profileBatches_.extract(id);
  if (memberships.empty()) return notice;
  for (uint64_t batch_id : memberships.mapped()) {
    auto it = batches_.find(batch_id);
    if (it == batches_.end()) continue;
    Batch& batch = it->second;
    batch.pending.erase(id);
    if (!success) batch.failures[id] = ManualCommandIndexProfile{id, name};
    if (batch.pending.empty()) {
      if (!startupFailureIgnored_) {
        startupFailures_ = std::move(batch.failures);
        notice = true;
      }
      batches_.erase(it);
    }
  }
  return notice;
}

bool ManualCommandIndexService::applyProfileResultIfCurrent(
    const std::string& id, uint64_t session_generation, uint64_t profile_generation, bool notice,
    const std::function<void(const std::string&)>& refresh,
    const ManualCommandIndexStatus& status) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || sessionIndexingDisabled_ || session_generation != sessionGeneration_ ||
        profile_generation != generationLocked(id)) {
      return false;
    }
  }
  if (refresh) refresh(id);
  emit(kIndexStatusEvent, StatusJson(status));
  if (notice) emitFailureNotice();
  return true;
}

}  // namespace ombrel::app
