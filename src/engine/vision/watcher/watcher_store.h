// Where watchers live: the `watchers` list of their profile, read and written whole through the
// profile service. Every read-modify-write of one profile's list holds that list's lock.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/records/watcher_config.h"

namespace ombrel::vision {

// The profile service as the store uses it.
class ProfileAccess {
 public:
  virtual ~ProfileAccess() = default;
  virtual base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& profile_id) = 0;
  // Called with the list's lock held.
  virtual base::Error SaveWatchers(const std::string& profile_id,
                                   const std::vector<engine::WatcherConfig>& watchers) = 0;
  // The lock of a profile's list that its other writers take too; none: the store's own.
  virtual std::mutex* ListLock(const std::string& profile_id) {
    static_cast<void>(profile_id);
    return nullptr;
  }
};

// A stored watcher that fails validation: kept in the list so it can be repaired or deleted.
struct InvalidWatcher {
  engine::WatcherConfig Config;
  std::string Error;  // "load watcher %q: ..."
};

struct WatcherListing {
  std::vector<engine::WatcherConfig> Watchers;  // the valid ones, in stored order
  std::vector<InvalidWatcher> Invalid;
};

// The checks applied wherever a watcher is saved, loaded or started.
base::Error ValidateWatcher(const engine::WatcherConfig& cfg);

// The rule every writer of a profile's list applies when `after` replaces `before`: each entry
// that is new or changed must be of the profile and pass ValidateWatcher. An entry stored as it
// was is not checked again, so one invalid stored watcher does not block changes to the others
// and stays as it is until it is mended or deleted.
base::Error ValidateWatcherListChange(const std::string& profile_id, const std::vector<engine::WatcherConfig>& before,
                                      const std::vector<engine::WatcherConfig>& after);

class WatcherStore {
 public:
  using Edit = std::function<base::Error(std::vector<engine::WatcherConfig>&)>;
  virtual ~WatcherStore() = default;
  // The valid watchers and the invalid ones. A watcher of another schema version cannot be
  // read as one: it is moved out of the list (logged, kept in the side file).
  virtual base::Result<WatcherListing> Load(const std::string& profile_id) = 0;
  // Replaces the whole list; every watcher it adds or changes must be valid and of this profile.
  virtual base::Error Save(const std::string& profile_id, const std::vector<engine::WatcherConfig>& list) = 0;
  // Loads the stored list (invalid entries included), lets `edit` change it and saves it, all
  // under the profile's lock. Entries the edit leaves as they were are not validated again.
  virtual base::Error Update(const std::string& profile_id, const Edit& edit) = 0;
};

class JSONWatcherStore final : public WatcherStore {
 public:
  // side_file: where unreadable watchers are appended as JSON lines; empty: only logged.
  JSONWatcherStore(std::shared_ptr<ProfileAccess> access, std::filesystem::path side_file);

  base::Result<WatcherListing> Load(const std::string& profile_id) override;
  base::Error Save(const std::string& profile_id, const std::vector<engine::WatcherConfig>& list) override;
  base::Error Update(const std::string& profile_id, const Edit& edit) override;

 private:
  std::mutex& profileLock(const std::string& profile_id);
  base::Result<std::vector<engine::WatcherConfig>> loadStoredLocked(const std::string& profile_id);

  std::shared_ptr<ProfileAccess> access_;
  std::filesystem::path side_file_;
  std::mutex locks_mu_;
  std::map<std::string, std::unique_ptr<std::mutex>> locks_;  // guarded by locks_mu_
};

}  // namespace ombrel::vision
