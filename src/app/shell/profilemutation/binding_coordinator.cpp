#include "app/shell/profilemutation/binding_coordinator.h"

#include "app/profiles/profile_store.h"
#include "app/shell/app.h"

namespace ombrel::app {
namespace {

class Coordinator final : public bindingProfileMutationCoordinator {
 public:
  explicit Coordinator(App& app) : app_(app) {}

  // The binding view carries only the binding fields; the App copies just the named ones.
  base::Error UpdateProfile(const BindingProfile& profile, const std::vector<std::string>& changed) override {
    Profile record{.ID = profile.ID, .GameID = profile.GameID};
    record.IncludeGameDefaults = profile.IncludeGameDefaults;
    record.GameDefaultsOrder = profile.GameDefaultsOrder;
    record.ActiveBindingSetID = profile.ActiveBindingSetID;
    record.BindingFiles = profile.BindingFiles;
    record.BindingSets = profile.BindingSets;
    return app_.UpdateProfile(record, changed);
  }
  base::Error mutateProfileRuntimeAware(const std::string& id, const std::function<base::Error()>& mutation) override {
    return app_.mutateProfileRuntimeAware(id, mutation);
  }

 private:
  App& app_;
};

class EngineMutations final : public engineProfileMutations {
 public:
  explicit EngineMutations(App& app) : app_(app) {}
  base::Error mutateProfileRuntimeAware(const std::string& id, const std::function<base::Error()>& mutation) override {
    return app_.mutateProfileRuntimeAware(id, mutation);
  }

 private:
  App& app_;
};

class WatcherProfiles final : public watcherProfileCoordinator {
 public:
  explicit WatcherProfiles(App& app) : app_(app) {}
  std::vector<Profile> visibleProfiles() override {
    return app_.profileService() ? app_.profileService()->GetProfiles() : std::vector<Profile>{};
  }
  std::optional<std::vector<std::pair<std::string, std::string>>> bindingSets(const std::string& id) override {
    if (!app_.profileService()) return std::nullopt;
    std::optional<Profile> p = app_.profileService()->GetProfile(id);
    if (!p) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> sets;
    for (const BindingSet& set : p->BindingSets) sets.emplace_back(set.ID, set.Name);
    return sets;
  }
  base::Error activateProfile(const std::string& id) override { return app_.ActivateProfile(id); }
  base::Error setActiveBindingSet(const std::string& id, const std::string& setID) override {
    return app_.SetActiveBindingSet(id, setID);
  }

 private:
  App& app_;
};

}  // namespace

std::shared_ptr<watcherProfileCoordinator> AppWatcherProfileCoordinator(App& app) {
  return std::make_shared<WatcherProfiles>(app);
}

std::shared_ptr<bindingProfileMutationCoordinator> AppProfileMutationCoordinator(App& app) {
  return std::make_shared<Coordinator>(app);
}

}  // namespace ombrel::app

namespace ombrel::app {

std::shared_ptr<engineProfileMutations> AppEngineProfileMutations(App& app) {
  return std::make_shared<EngineMutations>(app);
}

}  // namespace ombrel::app
