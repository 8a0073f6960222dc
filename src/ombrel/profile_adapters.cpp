#include "ombrel/profile_adapters.h"

#include "app/profiles/profile_views.h"

namespace ombrel::program {
namespace {

app::CommandProfile ToCommandProfile(const app::Profile& p) {
  resolver::ProfileCommands commands = app::ResolverProfileCommands(p);
  return {p.ID, p.Name, std::move(commands.ManualCommands), std::move(commands.LearnedCommands)};
}

class StoreCommandProfiles final : public app::CommandProfileSource {
 public:
  explicit StoreCommandProfiles(std::shared_ptr<app::ProfileService> store) : store_(std::move(store)) {}

  std::vector<app::CommandProfile> GetProfiles() override {
    std::vector<app::CommandProfile> out;
    for (const app::Profile& p : store_->GetProfiles()) out.push_back(ToCommandProfile(p));
    return out;
  }
  std::optional<app::CommandProfile> GetProfile(const std::string& id) override {
    auto p = store_->GetProfile(id);
    if (!p) return std::nullopt;
    return ToCommandProfile(*p);
  }
  std::optional<app::CommandProfile> GetProfileForViewerScope(const std::string& id,
                                                              const app::CommandViewerScope& v) override {
    auto p = store_->getProfileForViewerScope(id, {v.userID, v.email, v.authenticated});
    if (!p) return std::nullopt;
    return ToCommandProfile(*p);
  }
  void SetManualCommandChangeHandler(std::function<void(const std::string&)> handler) override {
    store_->setManualCommandChangeHandler(std::move(handler));
  }

 private:
  std::shared_ptr<app::ProfileService> store_;
};

}  // namespace

std::shared_ptr<app::CommandProfileSource> CommandProfilesOf(std::shared_ptr<app::ProfileService> store) {
  return std::make_shared<StoreCommandProfiles>(std::move(store));
}

}  // namespace ombrel::program
