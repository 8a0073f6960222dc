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
#include "base/text/trim.h"

namespace ombrel::app {

std::optional<std::vector<GameConfigSummary>> App::DetectInstalledGames() {
  if (!parts_.gameCatalogue || !parts_.scanInstalledGames || !parts_.profileService) return std::nullopt;
  std::vector<GameConfigSummary> out;
  auto scanned = parts_.scanInstalledGames();
  if (!scanned) return out;
  std::set<std::string> seen;
  for (const std::string& id : *scanned) {
    auto g = parts_.gameCatalogue->GetGameConfig(id);
    if (!g || !gameConfigVisibleInClient(*g) || !gameConfigAvailableForProfiles(*g)) continue;
    // A game installed in two places is listed at its first installation.
    if (!seen.insert(g->ID).second) continue;
    if (!parts_.profileService->HasProfileForGame(g->ID)) out.push_back(gameConfigSummaryForClient(*g));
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
  if (!parts_.gameCatalogue || !parts_.profileService) return base::Failf("services not initialized");
  auto found = parts_.gameCatalogue->GetGameConfig(gameID);
  if (!found) return base::Fail(base::Wrap(found.error(), "game config not found"));
  const GameConfig& game = *found;
  if (game.Disabled && !showDisabledGameConfigs()) return base::Failf("game config disabled: {}", gameID);
  if (!gameConfigAvailableForProfiles(game)) return base::Failf("game config unavailable: {}", gameID);
  if (parts_.gameAssociationService) {
    // The game's known executables reach the new profile through its associations.
    if (base::Error err = parts_.gameAssociationService->ensureLoaded()) {
      return base::Fail(base::Wrap(err, "load game associations"));
    }
    const gameAssociationAuthority authority = parts_.gameAssociationService->captureAuthority();
    if (base::Error err = parts_.gameAssociationService->reconcileCapturedAuthority({game}, authority)) {
      return base::Fail(base::Wrap(err, "prepare game associations"));
    }
  }
  std::string profileName(base::TrimUnicodeSpace(name));
  if (profileName.empty()) profileName = game.Name + " Profile";
  auto made = reuse ? parts_.profileService->ensureGameProfileWithConfirmActions(profileName, game.Name, game.ID, {},
                                                                          game.DefaultConfirmActions)
                    : parts_.profileService->createGameProfileWithConfirmActions(profileName, game.Name, game.ID, {},
                                                                          game.DefaultConfirmActions);
  if (!made) return base::Fail(base::Wrap(made.error(), "create game profile"));
  parts_.profileService->refreshAssociationProjection(profileAssociationGameKey(made->profile));
  if (std::optional<Profile> now = parts_.profileService->GetProfile(made->profile.ID)) return *now;
  return made->profile;
}

base::Result<GameDefinitionStack> App::CreateGameDefinitionsForProfile(const std::string& profileID) {
  LegacyGameConversion conversion(parts_.gameAssociationService, parts_.profileService, parts_.gameDefinitionService,
                                  [this](const std::string& id) { emit("ombrel:profile-updated", nlohmann::json(id)); });
  return conversion.CreateGameDefinitionsForProfile(profileID, &profileTransitionMu);
}

base::Result<std::string> App::BrowseForExecutable() {
  platform::FileDialogOptions options;
  options.title = "Select Executable";
  // Windows games by extension, native ones by being runnable; "*.*" would need a dot.
  options.filters = {{.display_name = "Programs", .pattern = "*.exe", .executables = true},
                     {.display_name = "All files", .pattern = "*"}};
  base::Result<std::string> chosen = base::Failf("app not started");
  shell_.Use([&](platform::ShellContext& ctx) { chosen = ctx.OpenFileDialog(options); });
  return chosen;
}

base::Result<std::vector<engine::ProcessInfo>> App::ListRunningProcesses() {
  if (!parts_.windowDetector) return base::Failf("window detector not available");
  return parts_.windowDetector->ListProcesses();
}

}  // namespace ombrel::app
