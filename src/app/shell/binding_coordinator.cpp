#include "app/shell/binding_coordinator.h"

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

}  // namespace

std::shared_ptr<bindingProfileMutationCoordinator> AppProfileMutationCoordinator(App& app) {
  return std::make_shared<Coordinator>(app);
}

}  // namespace ombrel::app

namespace ombrel::app {

std::shared_ptr<engineProfileMutations> AppEngineProfileMutations(App& app) {
  return std::make_shared<EngineMutations>(app);
}

}  // namespace ombrel::app
