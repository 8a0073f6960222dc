// The manual-command index service's hand-off of profiles and indexes to a resolver, and its
// operations bound to the UI.
#include <optional>

#include "app/commands/manual_index_service.h"
#include "base/text/trim.h"

namespace ombrel::app {

using resolver::ManualCommand;

// ---- Hand-off ----

void ManualCommandIndexService::setActiveResolver(std::shared_ptr<ManualIndexResolver> r) {
  std::lock_guard lk(mu_);
  if (closed_) {
    activeResolver_.reset();
    return;
  }
  activeResolver_ = std::move(r);
  if (!activeResolver_) return;
  // A resolver made after an account change matches no manual command until the engine has
  // restored the active profile for the new account.
  if (authScopeReconcilePending_) activeResolver_->InvalidateManualCommands();
  if (sessionIndexingDisabled_) activeResolver_->ClearManualIndex();
}

bool ManualCommandIndexService::restoreActiveManualCommands(
    uint64_t session_generation, const std::string& profile_id,
    const std::vector<ManualCommand>& commands) {
  std::lock_guard lk(mu_);
  if (closed_ || session_generation != sessionGeneration_ || sessionKey_.empty()) return false;
  if (activeResolver_) activeResolver_->RestoreManualProfile(profile_id, commands);
  authScopeReconcilePending_ = false;
  return true;
}

void ManualCommandIndexService::loadResolverManualProfile(
    const std::string& raw_id, const std::vector<ManualCommand>& commands,
    const std::vector<resolver::LearnedCommand>& learned,
    const std::shared_ptr<ManualIndexResolver>& r) {
  if (!r) return;
  const std::string id = base::TrimmedUnicode(raw_id);
  for (;;) {
    Snapshot snap = readCurrentProfileSnapshot(id);
    std::vector<ManualCommand> manual;
    std::vector<resolver::LearnedCommand> learned_list;
    if (!profiles_) {
      manual = commands;
      learned_list = learned;
    } else if (snap.profile) {
      // A large profile's list is copied once, into the resolver.
      manual = std::move(snap.profile->ManualCommands);
      learned_list = std::move(snap.profile->LearnedCommands);
    }
    bool queued = false;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      if (!snapshotCurrentLocked(id, snap)) continue;
      const bool indexing = enabled_ && !sessionIndexingDisabled_ && !sessionKey_.empty();
      const bool indexable = indexing && resolver::HasIndexableManualCommands(manual);
      std::shared_ptr<const resolver::PreparedManualIndex> prepared;
      if (indexing) {
        auto it = indexes_.find(id);
        if (it != indexes_.end() && it->second->Matches(manual)) prepared = it->second;
      }
      // A build request hands the same list to the active resolver; when that is the one loaded
      // here it already has it.
      std::optional<std::vector<ManualCommand>> forActive;
      if (indexable && activeResolver_ && activeResolver_->target() != r->target()) forActive = manual;
      r->LoadManualProfile(id, std::move(manual), learned_list);
      const bool installed = prepared && r->InstallManualIndex(prepared);
      if (!installed && indexable) {
        // The build request for this snapshot, which is still current under mu_.
        if (forActive) activeResolver_->ReplaceManualCommandsForProfile(id, *forActive);
        queueBuildLocked(id);
        queued = true;
      }
    }
    if (queued) wake_.TrySend(true);
    return;
  }
}

bool ManualCommandIndexService::hasPreparedIndex(const std::string& raw_id) {
  const std::string id = base::TrimmedUnicode(raw_id);
  std::lock_guard lk(mu_);
  return indexes_.contains(id);
}

bool ManualCommandIndexService::installPreparedIndex(const std::string& raw_id,
                                                     const std::vector<ManualCommand>& commands,
                                                     const std::shared_ptr<ManualIndexResolver>& r) {
  if (!r) return false;
  const std::string id = base::TrimmedUnicode(raw_id);
  const Snapshot snap = readCurrentProfileSnapshot(id);
  std::lock_guard lk(mu_);
  bool installed = false;
  auto attempt = [&](const std::optional<AuthState>& account_state) {
    // An index of a previous account is never installed, even before this service has
    // seen the account change.
    if (account_state && manualCommandIndexSessionKey(*account_state) != sessionKey_) return;
    if (closed_ || !enabled_ || sessionIndexingDisabled_ || sessionKey_.empty()) return;
    if (!snapshotCurrentLocked(id, snap) || !snap.profile) return;
    auto it = indexes_.find(id);
    if (it == indexes_.end() || !it->second->Matches(commands) ||
        !it->second->Matches(snap.profile->ManualCommands)) {
      return;
    }
    installed = r->InstallManualIndex(it->second);
  };
  if (account_) {
    account_->WithSessionHeld([&](const CommandAccountSession& s) { attempt(s.state); });
  } else {
    attempt(std::nullopt);
  }
  return installed;
}

// ---- Bound to the UI ----

ManualCommandIndexStatus ManualCommandIndexService::GetProfileStatus(const std::string& raw_id) {
  const std::string id = base::TrimmedUnicode(raw_id);
  bool disabled;
  {
    std::lock_guard lk(mu_);
    if (auto it = statuses_.find(id); it != statuses_.end()) return it->second;
    disabled = sessionIndexingDisabled_;
  }
  ManualCommandIndexStatus status{id, "", std::string(kIndexNotNeeded), "", false};
  if (!profiles_) return status;
  std::optional<CommandProfile> p = profiles_->GetProfile(id);
  if (!p) return status;
  status.ProfileName = p->Name;
  status.HasManualCommands = resolver::HasIndexableManualCommands(p->ManualCommands);
  if (!status.HasManualCommands) return status;
  if (!enabled_) {
    status.State = kIndexDisabled;
    status.Message = kForgivingDisabledMessage;
  } else if (disabled) {
    status.State = kIndexDisabled;
    status.Message = kIndexSessionDisabledMessage;
  } else {
    status.State = kIndexMissing;
  }
  return status;
}

base::Error ManualCommandIndexService::RebuildProfile(const std::string& raw_id) {
  const std::string id = base::TrimmedUnicode(raw_id);
  {
    std::lock_guard lk(mu_);
    if (!enabled_) return base::Error::New("forgiving manual command matching is disabled");
    if (!started_ || closed_ || sessionKey_.empty()) {
      return base::Error::New("sign in or continue as guest before rebuilding manual command indexes");
    }
  }
  if (!profiles_ || !profiles_->GetProfile(id)) {
    return base::Error::Format("profile not found: {}", id);
  }
  {
    std::lock_guard lk(mu_);
    if (closed_ || sessionKey_.empty()) {
      return base::Error::New("manual command indexing is unavailable before login");
    }
    sessionIndexingDisabled_ = false;
  }
  requestProfileBuild(id);
  return {};
}

std::vector<ManualCommandIndexProfile> ManualCommandIndexService::GetStartupFailures() {
  std::vector<ManualCommandIndexProfile> list;
  {
    std::lock_guard lk(mu_);
    for (const auto& [id, p] : startupFailures_) list.push_back(p);
  }
  SortIndexProfiles(list);
  return list;
}

base::Error ManualCommandIndexService::RetryStartupFailures() {
  std::vector<std::string> ids;
  uint64_t generation;
  {
    std::lock_guard lk(mu_);
    if (!enabled_) return base::Error::New("forgiving manual command matching is disabled");
    if (closed_ || sessionKey_.empty()) {
      return base::Error::New("manual command indexing is unavailable before login");
    }
    for (const auto& [id, p] : startupFailures_) ids.push_back(id);
    generation = sessionGeneration_;
  }
  if (ids.empty()) return {};
  {
    std::lock_guard lk(mu_);
    if (closed_ || sessionKey_.empty() || generation != sessionGeneration_) {
      return base::Error::New("manual command index retry could not be queued");
    }
    startupFailureIgnored_ = false;
    sessionIndexingDisabled_ = false;
  }
  if (!createBatch(generation, ids)) {
    return base::Error::New("manual command index retry could not be queued");
  }
  for (const std::string& id : ids) requestProfileBuild(id);
  return {};
}

void ManualCommandIndexService::ContinueWithoutManualCommandIndexing() {
  std::vector<ManualCommandIndexStatus> changed;
  {
    std::lock_guard lk(mu_);
    if (runningCancel_) runningCancel_();
    pending_.clear();
    requestedProfiles_.clear();
    indexes_.clear();
    batches_.clear();
    profileBatches_.clear();
    startupFailures_.clear();
    startupFailureIgnored_ = true;
    sessionIndexingDisabled_ = true;
    runningProfileID_.clear();
    runningGeneration_ = 0;
    runningCancel_ = nullptr;
    for (auto& [id, status] : statuses_) {
      if (!status.HasManualCommands) continue;
      status.State = kIndexDisabled;
      status.Message = kIndexSessionDisabledMessage;
      changed.push_back(status);
    }
    if (activeResolver_) activeResolver_->ClearManualIndex();
  }
  for (const ManualCommandIndexStatus& s : changed) emit(kIndexStatusEvent, StatusJson(s));
  emitFailureNotice();
}

}  // namespace ombrel::app
