// The profile service as the watcher store's access to the stored lists: the store's
// read-modify-writes take the list lock that the profile service's own writers of the list take.
#pragma once

#include <memory>

#include "app/profiles/profile_store.h"
#include "engine/vision/watcher/watcher_store.h"

namespace ombrel::app {

class ProfileWatcherAccess final : public vision::ProfileAccess {
 public:
  explicit ProfileWatcherAccess(std::shared_ptr<ProfileService> profiles) : profiles_(std::move(profiles)) {}
  base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& id) override {
    auto list = TRY(profiles_->GetWatchers(id));
    return std::vector<engine::WatcherConfig>(list.begin(), list.end());
  }
  base::Error SaveWatchers(const std::string& id, const std::vector<engine::WatcherConfig>& list) override {
    return profiles_->SaveWatchersHeld(id, list);
  }
  std::mutex* ListLock(const std::string& id) override { return &profiles_->WatcherListLock(id); }

 private:
  std::shared_ptr<ProfileService> profiles_;
};

}  // namespace ombrel::app
