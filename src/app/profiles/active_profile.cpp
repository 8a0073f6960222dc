// The active flag (memory only), deletion, and a profile's screen-watcher definitions.
#include "app/profiles/profile_store.h"
#include "app/profiles/profile_updates.h"

namespace ombrel::app {

base::Error ProfileService::SetActiveProfile(const std::string& profile_id) {
  std::unique_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  const bool known = std::any_of(profiles_.begin(), profiles_.end(), [&](const Profile& p) {
    return p.ID == profile_id && canReadProfileLocked(scope, p);
  });
  // An unknown profile leaves the active one as it is: the engine still runs it.
  if (!known) return base::Error::Format("profile not found: {}", profile_id);
  for (Profile& p : profiles_) {
    if (canReadProfileLocked(scope, p)) p.Active = p.ID == profile_id;
  }
  return {};
}

base::Error ProfileService::ClearActiveProfile() {
  std::unique_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  for (Profile& p : profiles_) {
    if (canReadProfileLocked(scope, p)) p.Active = false;
  }
  return {};
}

base::Error ProfileService::DeleteProfile(const std::string& profile_id) {
  base::Error err;
  ManualCommandChangeHandler handler;
  {
    std::unique_lock lk(mu_);
    auto file = TRY(holdFileLocked());
    const profileViewerScope scope = viewerScope();
    Profile* slot = findLocked(profile_id);
    if (!slot) return base::Error::Format("profile not found: {}", profile_id);
    Profile copy = cloneProfileForCoordinator(*slot);
    if (!canWriteProfileLocked(copy, scope)) return base::Error::Format("profile not found: {}", profile_id);
    const size_t index = static_cast<size_t>(slot - profiles_.data());
    std::vector<Profile> keptList = profiles_;
    std::map<size_t, std::vector<size_t>> keptQuarantine = quarantinedSequences_;
    profiles_.erase(profiles_.begin() + static_cast<std::ptrdiff_t>(index));
    std::map<size_t, std::vector<size_t>> shifted;
    for (auto& [i, sequences] : quarantinedSequences_) {
      if (i != index) shifted[i > index ? i - 1 : i] = std::move(sequences);
    }
    quarantinedSequences_ = std::move(shifted);
    err = saveToDisk();
    if (err) {
      profiles_ = std::move(keptList);
      quarantinedSequences_ = std::move(keptQuarantine);
    }
    handler = manualCommandChangeHandler_;
  }
  if (!err && handler) handler(profile_id);
  return err;
}

base::Result<NullableList<engine::WatcherConfig>> ProfileService::GetWatchers(
    const std::string& profile_id) {
  std::shared_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  Profile* p = findLocked(profile_id);
  if (!p) return base::Failf("profile not found: {}", profile_id);
  if (!canAccessProfileWatchers(scope, *p)) return NullableList<engine::WatcherConfig>();
  NullableList<engine::WatcherConfig> out = p->Watchers;
  if (out.empty()) out.MarkAbsent();
  return out;
}

std::mutex& ProfileService::WatcherListLock(const std::string& profile_id) {
  std::lock_guard lk(watcherLocksMu_);
  std::unique_ptr<std::mutex>& slot = watcherLocks_[profile_id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

base::Error ProfileService::SaveWatchers(const std::string& profile_id,
                                         const std::vector<engine::WatcherConfig>& watchers) {
  std::lock_guard list(WatcherListLock(profile_id));
  return SaveWatchersHeld(profile_id, watchers);
}

base::Error ProfileService::SaveWatchersHeld(const std::string& profile_id,
                                             const std::vector<engine::WatcherConfig>& watchers) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  const profileViewerScope scope = viewerScope();
  Profile* slot = findLocked(profile_id);
  if (!slot) return base::Error::Format("profile not found: {}", profile_id);
  if (!canAccessProfileWatchers(scope, *slot)) {
    return base::Error::New("watchers are unavailable for the current account");
  }
  TRY(validateProfileWatchers(profile_id, slot->Watchers, watchers));
  // A failed save leaves the previous watchers in memory, so that what failed cannot reach the
  // file with a later save of another change.
  NullableList<engine::WatcherConfig> previous = std::exchange(slot->Watchers, watchers);
  base::Error err = saveToDisk();
  if (err) slot->Watchers = std::move(previous);
  return err;
}

}  // namespace ombrel::app
