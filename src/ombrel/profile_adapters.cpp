#include "ombrel/profile_adapters.h"

#include "app/profiles/profile_views.h"

namespace ombrel::program {
namespace {

// The store's copy is the caller's own: its texts move into the commands.
app::CommandProfile ToCommandProfile(app::Profile&& p) {
  std::string id = p.ID, name = std::move(p.Name);
  resolver::ProfileCommands commands = app::ResolverProfileCommands(std::move(p));
  return {std::move(id), std::move(name), std::move(commands.ManualCommands), std::move(commands.LearnedCommands)};
}

class StoreCommandProfiles final : public app::CommandProfileSource {
 public:
  explicit StoreCommandProfiles(std::shared_ptr<app::ProfileService> store) : store_(std::move(store)) {}

  std::vector<app::CommandProfile> GetProfiles() override {
    std::vector<app::CommandProfile> out;
    for (app::Profile& p : store_->GetProfiles()) out.push_back(ToCommandProfile(std::move(p)));
    return out;
  }
  std::optional<app::CommandProfile> GetProfile(const std::string& id) override {
    auto p = store_->GetProfile(id);
    if (!p) return std::nullopt;
    return ToCommandProfile(std::move(*p));
  }
  std::optional<app::CommandProfile> GetProfileForViewerScope(const std::string& id,
                                                              const app::CommandViewerScope& v) override {
    auto p = store_->getProfileForViewerScope(id, {v.userID, v.email, v.authenticated});
    if (!p) return std::nullopt;
    return ToCommandProfile(std::move(*p));
  }
  void SetManualCommandChangeHandler(std::function<void(const std::string&)> handler) override {
    store_->setManualCommandChangeHandler(std::move(handler));
  }

 private:
  std::shared_ptr<app::ProfileService> store_;
};

app::BindingProfile ToBindingProfile(const app::Profile& p) {
  return {p.ID, p.GameID, p.IncludeGameDefaults, p.GameDefaultsOrder, p.ActiveBindingSetID,
          p.BindingFiles, p.BindingSets};
}

class StoreBindingProfiles final : public app::BindingProfileUpdater {
 public:
  explicit StoreBindingProfiles(std::shared_ptr<app::ProfileService> store) : store_(std::move(store)) {}

  std::optional<app::BindingProfile> GetProfile(const std::string& id) override {
    std::optional<app::BindingProfile> out;
    store_->ReadProfile(id, [&](const app::Profile& p) { out = ToBindingProfile(p); });
    return out;
  }
  std::vector<app::BindingProfile> GetProfiles() override {
    std::vector<app::BindingProfile> out;
    for (const app::Profile& p : store_->GetProfiles()) out.push_back(ToBindingProfile(p));
    return out;
  }
  base::Error UpdateBindingFiles(const std::string& id, const std::vector<app::BindingFile>& files) override {
    auto p = store_->GetProfile(id);
    if (!p) return base::Error::Format("profile not found: {}", id);
    p->BindingFiles = files;
    return store_->updateProfile(std::vector<std::string>{"bindingFiles"}, *p);
  }
  std::vector<app::BindingSet> GetBindingSets(const std::string& id) override { return store_->GetBindingSets(id); }
  std::vector<std::string> GetAvailableCategories(const std::string& id) override {
    return store_->GetAvailableCategories(id);
  }
  base::Result<app::BindingSet> CreateBindingSet(const std::string& id, const app::BindingSet& set) override {
    return store_->CreateBindingSet(id, set);
  }
  base::Error UpdateBindingSet(const std::string& id, const app::BindingSet& set) override {
    return store_->UpdateBindingSet(id, set);
  }
  base::Error DeleteBindingSet(const std::string& id, const std::string& set) override {
    return store_->DeleteBindingSet(id, set);
  }
  base::Error SetActiveBindingSet(const std::string& id, const std::string& set) override {
    return store_->SetActiveBindingSet(id, set);
  }

 private:
  std::shared_ptr<app::ProfileService> store_;
};

class StoreEngineProfiles final : public app::engineProfileSource {
 public:
  explicit StoreEngineProfiles(std::shared_ptr<app::ProfileService> store) : store_(std::move(store)) {}

  std::vector<app::Profile> GetProfiles() override { return store_->GetProfiles(); }
  std::optional<app::Profile> GetProfile(const std::string& id) override { return store_->GetProfile(id); }
  std::optional<app::Profile> GetProfileWithoutCommands(const std::string& id) override {
    return store_->GetProfileWithoutCommands(id);
  }
  std::string ActiveProfileID() override { return store_->ActiveProfileID(); }
  base::Error reconcileConfirmationDefaults(app::Profile& profile) override {
    return store_->reconcileConfirmationDefaults(profile);
  }
  base::Error SetActiveBindingSet(const std::string& id, const std::string& set) override {
    return store_->SetActiveBindingSet(id, set);
  }

 private:
  std::shared_ptr<app::ProfileService> store_;
};

}  // namespace

std::shared_ptr<app::engineProfileSource> EngineProfilesOf(std::shared_ptr<app::ProfileService> store) {
  return std::make_shared<StoreEngineProfiles>(std::move(store));
}

std::shared_ptr<app::BindingProfileUpdater> BindingProfilesOf(std::shared_ptr<app::ProfileService> store) {
  return std::make_shared<StoreBindingProfiles>(std::move(store));
}

std::shared_ptr<app::CommandProfileSource> CommandProfilesOf(std::shared_ptr<app::ProfileService> store) {
  return std::make_shared<StoreCommandProfiles>(std::move(store));
}

}  // namespace ombrel::program
