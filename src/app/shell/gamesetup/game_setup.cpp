// Game setup for the games found on this machine: which installed games have no profile yet, a
// profile made for one (set to switch on when its game starts), a catch-all profile turned into
// a local game of its own, and the two helpers for linking executables.
#include <nlohmann/json.hpp>
#include <set>

#include "app/gameassociations/game_association_service.h"
#include "app/gameassociations/legacy_conversion.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/profiles/profile_store.h"
#include "app/shell/app.h"
#include "base/trim.h"

namespace ombrel::app {

std::optional<std::vector<GameConfigSummary>> App::DetectInstalledGames() {
  if (!gameCatalogue || !scanInstalledGames || !profileService) return std::nullopt;
  std::vector<GameConfigSummary> out;
  auto scanned = scanInstalledGames();
  if (!scanned) return out;
  std::set<std::string> seen;
  for (const std::string& id : *scanned) {
    auto g = gameCatalogue->GetGameConfig(id);
    if (!g || !gameConfigVisibleInClient(*g) || !gameConfigAvailableForProfiles(*g)) continue;
    // A game installed in two places is listed at its first installation.
    if (!seen.insert(g->ID).second) continue;
    if (!profileService->HasProfileForGame(g->ID)) out.push_back(gameConfigSummaryForClient(*g));
  }
  return out;
}

bool App::HasGamesWithoutProfiles() {
  auto games = DetectInstalledGames();
  return games && !games->empty();
}

base::Result<Profile> App::CreateProfileForGame(const std::string& gameID) {
  return createProfileForGame(gameID, "", true);
}

base::Result<Profile> App::CreateProfileForGameNamed(const std::string& gameID, const std::string& name) {
  return createProfileForGame(gameID, name, false);
}

base::Result<Profile> App::createProfileForGame(const std::string& gameID, const std::string& name, bool reuse) {
  if (!gameCatalogue || !profileService) return base::Failf("services not initialized");
  auto found = gameCatalogue->GetGameConfig(gameID);
  if (!found) return base::Fail(base::Wrap(found.error(), "game config not found"));
  const GameConfig& game = *found;
  if (game.Disabled && !showDisabledGameConfigs()) return base::Failf("game config disabled: {}", gameID);
  if (!gameConfigAvailableForProfiles(game)) return base::Failf("game config unavailable: {}", gameID);
  if (gameAssociationService) {
    // The game's known executables reach the new profile through its associations.
    if (base::Error err = gameAssociationService->ensureLoaded()) {
      return base::Fail(base::Wrap(err, "load game associations"));
    }
    const gameAssociationAuthority authority = gameAssociationService->captureAuthority();
    if (base::Error err = gameAssociationService->reconcileCapturedAuthority({game}, authority)) {
      return base::Fail(base::Wrap(err, "prepare game associations"));
    }
  }
  std::string profileName(base::TrimUnicodeSpace(name));
  if (profileName.empty()) profileName = game.Name + " Profile";
  auto made = reuse ? profileService->ensureGameProfileWithConfirmActions(profileName, game.Name, game.ID, {},
                                                                          game.DefaultConfirmActions)
                    : profileService->createGameProfileWithConfirmActions(profileName, game.Name, game.ID, {},
                                                                          game.DefaultConfirmActions);
  if (!made) return base::Fail(base::Wrap(made.error(), "create game profile"));
  profileService->refreshAssociationProjection(profileAssociationGameKey(made->profile));
  if (std::optional<Profile> now = profileService->GetProfile(made->profile.ID)) return *now;
  return made->profile;
}

base::Result<GameDefinitionStack> App::CreateGameDefinitionsForProfile(const std::string& profileID) {
  LegacyGameConversion conversion(gameAssociationService, profileService, gameDefinitionService,
                                  [this](const std::string& id) { emit("ombrel:profile-updated", nlohmann::json(id)); });
  return conversion.CreateGameDefinitionsForProfile(profileID, &profileTransitionMu);
}

base::Result<std::string> App::BrowseForExecutable() {
  platform::ShellContext* ctx = ctx_.load();
  if (!ctx) return base::Failf("app not started");
  platform::FileDialogOptions options;
  options.title = "Select Executable";
  // Windows games by extension, native ones by being runnable; "*.*" would need a dot.
  options.filters = {{.display_name = "Programs", .pattern = "*.exe", .executables = true},
                     {.display_name = "All files", .pattern = "*"}};
  return ctx->OpenFileDialog(options);
}

base::Result<std::vector<engine::ProcessInfo>> App::ListRunningProcesses() {
  if (!windowDetector) return base::Failf("window detector not available");
  return windowDetector->ListProcesses();
}

}  // namespace ombrel::app
