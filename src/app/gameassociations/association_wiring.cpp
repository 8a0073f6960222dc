#include "app/gameassociations/association_wiring.h"

namespace ombrel::app {
namespace {

class AuthServiceAccount final : public AssociationAccount {
 public:
  explicit AuthServiceAccount(AuthService& auth) : auth_(auth) {}
  View view() override {
    const AuthService::SessionView v = auth_.sessionView();
    return {.state = v.state,
            .accessToken = v.accessToken,
            .sessionGeneration = v.sessionGeneration,
            .authorityGeneration = v.authorityGeneration};
  }
  void withTransitionsHeld(const std::function<void()>& fn) override { auth_.withAuthorityTransitionsHeld(fn); }

 private:
  AuthService& auth_;
};

class DefinitionAdmission final : public DiscoveryAdmissionGate {
 public:
  explicit DefinitionAdmission(std::shared_ptr<GameDefinitionService> d) : definitions_(std::move(d)) {}
  std::function<void()> lock() override {
    auto held = std::make_shared<std::unique_lock<std::mutex>>(definitions_->lockForDiscoveryAdmission());
    return [held] { held->unlock(); };
  }
  bool admittedLocked(const std::string& game_id) override { return definitions_->discoveryResourceAdmittedLocked(game_id); }

 private:
  std::shared_ptr<GameDefinitionService> definitions_;
};

}  // namespace

std::shared_ptr<GameAssociationService> NewWiredGameAssociationService(
    std::filesystem::path config_dir, AuthService* auth, std::shared_ptr<ProfileService> profiles,
    std::shared_ptr<GameConfigService> configs, std::shared_ptr<GameDefinitionService> definitions) {
  GameAssociationDeps deps;
  deps.configDir = std::move(config_dir);
  deps.profiles = profiles;
  if (configs) deps.effectiveGames = [configs] { return configs->effectiveGames(); };
  if (auth) deps.account = std::make_shared<AuthServiceAccount>(*auth);
  if (definitions) deps.admission = std::make_shared<DefinitionAdmission>(definitions);
  auto service = std::make_shared<GameAssociationService>(std::move(deps));
  if (profiles) {
    std::weak_ptr<GameAssociationService> weak = service;
    profiles->setAssociationProjector([weak](const Profile& p) {
      auto s = weak.lock();
      return s ? s->projectProfile(p) : std::vector<LinkedExecutable>{};
    });
    service->setChangeHandler([weak_profiles = std::weak_ptr<ProfileService>(profiles)](const std::string& key) {
      if (auto p = weak_profiles.lock()) p->refreshAssociationProjection(key);
      return base::Error();
    });
  }
  return service;
}

}  // namespace ombrel::app
