// The game library in the application: its bound operations, and the views of it that the
// App, the profile store, the voice engine and the bindings' UI service take.
#pragma once

#include <filesystem>
#include <memory>

#include "app/bindings/binding_file_suggestion.h"
#include "app/gamediscovery/service/game_discovery_service.h"
#include "app/gamelibrary/catalogue_sync.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/profiles/pack_confirmation.h"
#include "app/shell/app.h"
#include "app/shell/app_games.h"
#include "app/voiceengine/profile/game_identity.h"
#include "base/http/http_message.h"
#include "bindings/binding_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::program {

void BindGameLibrary(platform::BridgeTable& table, app::GameConfigService& games,
                     app::GameDefinitionService& definitions);

// The first-party game catalogue as start-up loads it for a configuration folder: the cached
// copy, then the API's of this run's environment (kept as the new cache only with save_cache).
// A failure is logged and leaves the cached catalogue, or the catch-all game alone.
void LoadFirstPartyGames(const std::filesystem::path& config_dir, base::HttpDoer& http,
                         bindings::FirstPartyDefaultsCatalogue* defaults, bool save_cache = true);
// The application's game discovery: over the library's effective games at each scan.
std::shared_ptr<app::GameDiscoveryService> NewGameDiscoveryService(std::shared_ptr<app::GameConfigService> games,
                                                            std::shared_ptr<app::SettingsService> settings,
                                                            app::gameDiscoveryDeps deps);

// The runtime effective games, as the voice engine and the App read them.
app::GameConfigLookup RuntimeEngineGameConfigs();
// The same, as the profile store reads them.
app::GameConfigSource RuntimeProfileGameConfigs();
std::shared_ptr<app::SetupGameConfigs> SetupGameConfigsOf(std::shared_ptr<app::GameConfigService> games);
std::shared_ptr<app::BindingGameCatalogue> BindingGameCatalogueOf();
// The window monitor's view: the first-party games in force, and games by ID or executable.
std::shared_ptr<app::MonitorGameCatalog> MonitorGamesOf(std::shared_ptr<app::GameConfigService> games);

// After a definition change: every profile of the game drops its cached bindings and is
// re-applied when it runs; the first failure is returned.
app::GameDefinitionService::ChangeHandler DefinitionChangeHandler(app::App& application,
                                                                  std::shared_ptr<app::ProfileService> profiles,
                                                                  std::shared_ptr<bindings::BindingService> bindings);

}  // namespace ombrel::program
