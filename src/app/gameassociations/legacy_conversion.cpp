#include "app/gameassociations/legacy_conversion.h"

#include "app/gamelibrary/local_games.h"

namespace ombrel::app {

LegacyGameConversion::LegacyGameConversion(std::shared_ptr<GameAssociationService> associations,
                                           std::shared_ptr<ProfileService> profiles,
                                           std::shared_ptr<GameDefinitionService> definitions,
                                           std::function<void(const std::string&)> profileUpdated)
    : associations_(std::move(associations)),
      profiles_(std::move(profiles)),
      definitions_(std::move(definitions)),
      profileUpdated_(std::move(profileUpdated)) {}

base::Result<GameDefinitionStack> LegacyGameConversion::CreateGameDefinitionsForProfile(const std::string& profile_id,
                                                                                       std::mutex* transition) {
  std::unique_lock lk(transition ? *transition : mu_);
  if (!associations_ || !profiles_ || !definitions_) return base::Failf("game definition conversion services not initialized");
  if (base::Error err = associations_->ensureLoaded()) return base::Fail(base::Wrap(err, "load game associations"));
  const gameAssociationAuthority a = associations_->captureAuthority();
  std::string target;
  std::string existingGame;
  base::Result<std::vector<std::string>> updated = std::vector<std::string>{};
  TRY(associations_->withAuthorityHeld(a, [&]() -> base::Error {
    auto plan = profiles_->planLegacyGameDefinitionConversion(profile_id, a);
    if (!plan) return plan.error();
    if (!plan->GameID.empty()) {
      existingGame = plan->GameID;
      return {};
    }
    auto found = associations_->gameDefinitionConversionTarget(plan->GameKey, a);
    if (!found) return found.error();
    target = *found;
    // The association game key, not the display name: the same group always gives the same ID.
    if (target.empty()) target = legacyGameDefinitionID(a.userID.empty() ? a.accountID : a.userID, plan->GameKey);
    if (auto made = definitions_->ensureLocalGame(target, plan->DisplayName); !made) return made.error();
    updated = associations_->commitLegacyGameDefinitionConversion(target, a, *plan);
    return updated ? base::Error() : updated.error();
  }));
  lk.unlock();
  if (!existingGame.empty()) return definitions_->GetDefinitions(existingGame);
  base::Error warning = associations_->refreshCommittedGameKey(target);
  std::vector<base::Error> warnings;
  if (warning) warnings.push_back(warning);
  auto refreshed = definitions_->refreshRuntimeWithWarnings(target, warnings);
  if (!refreshed) {
    definitions_->rememberRuntimeWarning(
        target, base::Join(warning, base::Wrap(refreshed.error(), "conversion committed but runtime refresh failed")));
  }
  if (profileUpdated_) {
    for (const std::string& id : *updated) profileUpdated_(id);
  }
  if (refreshed) return refreshed;
  return definitions_->GetDefinitions(target);
}

}  // namespace ombrel::app
