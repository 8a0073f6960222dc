#include "ombrel/game_library_wiring.h"

#include <nlohmann/json.hpp>

#include "app/auth/api/base_url.h"
#include "app/gamelibrary/game_catalogue.h"
#include "app/gamelibrary/runtime_games.h"
#include "app/profiles/profile_store.h"
#include "app/shell/bridge/bridge_args.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"

namespace ombrel::program {
namespace {

using nlohmann::json;

class SetupGames final : public app::SetupGameConfigs {
 public:
  explicit SetupGames(std::shared_ptr<app::GameConfigService> games) : games_(std::move(games)) {}
  base::Result<app::SetupGameConfig> GetGameConfig(const std::string& id) override {
    const app::GameConfig g = TRY(games_->GetGameConfig(id));
    return app::SetupGameConfig{g.ID, g.Name, g.AssociatedApps, app::gameConfigVisibleInClient(g),
                                app::gameConfigAvailableForProfiles(g)};
  }

 private:
  std::shared_ptr<app::GameConfigService> games_;
};

class CatalogueHints final : public app::BindingGameCatalogue {
 public:
  std::optional<std::vector<std::string>> BindingFileHints(const std::string& id) override {
    auto [g, listed] = app::catalogueGameConfig(id);
    if (!listed) return std::nullopt;
    return g.BindingFileHints;
  }
  bool IsActivationGameControlled(const std::string& id) override {
    auto [g, listed] = app::catalogueGameConfig(id);
    return listed && id != "custom" && app::gameConfigAvailableForProfiles(g);
  }
};

class MonitorGames final : public app::MonitorGameCatalog {
 public:
  explicit MonitorGames(std::shared_ptr<app::GameConfigService> games) : games_(std::move(games)) {}
  std::vector<app::FirstPartyGame> firstPartyGames() override {
    std::vector<app::FirstPartyGame> out;
    for (const app::GameConfig& g : app::gameCatalogueInForce()->configs) out.push_back({g.ID, g.AssociatedApps});
    return out;
  }
  std::optional<app::DetectedGame> GetGameConfig(const std::string& id) override {
    auto g = games_->GetGameConfig(id);
    if (!g) return std::nullopt;
    return detected(*g);
  }
  std::optional<app::DetectedGame> FindByAssociatedApp(const std::string& name) override {
    auto g = games_->FindByAssociatedApp(name);
    if (!g) return std::nullopt;
    return detected(*g);
  }

 private:
  static app::DetectedGame detected(const app::GameConfig& g) { return {g.ID, g.Name, g.Icon, g.Status}; }
  std::shared_ptr<app::GameConfigService> games_;
};

}  // namespace

void BindGameLibrary(platform::BridgeTable& table, app::GameConfigService& games,
                     app::GameDefinitionService& definitions) {
  const std::string cfg = "GameConfigService";
  table.Bind(cfg, "ListGames", [&games](const json&) -> base::Result<json> {
    json list = json::array();
    for (const auto& s : games.ListGames()) list.push_back(TRY(app::RecordJson(s)));
    return list;
  });
  table.Bind(cfg, "GetGameConfig", [&games](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(games.GetGameConfig(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(cfg, "FindByAssociatedApp", [&games](const json& args) -> base::Result<json> {
    auto g = games.FindByAssociatedApp(TRY(app::StringArg(args, 0)));
    if (!g) return json(nullptr);
    return app::RecordJson(*g);
  });

  const std::string defs = "GameDefinitionService";
  table.Bind(defs, "GetDefinitions", [&definitions](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(definitions.GetDefinitions(TRY(app::StringArg(args, 0)))));
  });
  table.Bind(defs, "SaveDefinitions", [&definitions](const json& args) -> base::Result<json> {
    const app::GameDefinitionStack given = TRY(app::decodeDefinitionStack(TRY(app::ObjectArg(args, 0)).dump()));
    return app::RecordJson(TRY(definitions.SaveDefinitions(given)));
  });
  table.Bind(defs, "CreateGame", [&definitions](const json& args) -> base::Result<json> {
    return app::RecordJson(TRY(definitions.CreateGame(TRY(app::StringArg(args, 0)))));
  });
}

void LoadFirstPartyGames(const std::filesystem::path& config_dir, base::HttpDoer& http,
                         bindings::FirstPartyDefaultsCatalogue* defaults, bool save_cache) {
  if (auto err = app::startupFirstPartyGamePacks(base::Context::Background(), config_dir,
                                                 app::runtimeAPIBaseURL(platform::ProcessEnv, app::BuildTimeEndpoints()),
                                                 http, defaults, save_cache)) {
    const app::gamePackDiagnostics d = app::lastGamePackDiagnostics();
    base::Logf("Game pack check failed (source={}, outcome={}): {}", d.Source, d.UpdateOutcome, err.Message());
  }
}

std::shared_ptr<app::GameDiscoveryService> NewGameDiscoveryService(std::shared_ptr<app::GameConfigService> games,
                                                            std::shared_ptr<app::SettingsService> settings,
                                                            app::gameDiscoveryDeps deps) {
  auto discovery = std::make_shared<app::GameDiscoveryService>(games->effectiveGames(), std::move(settings), std::move(deps));
  discovery->setConfigProvider([games] { return games->effectiveGames(); });
  return discovery;
}

app::GameConfigLookup RuntimeEngineGameConfigs() {
  return [](const std::string& id) -> std::optional<app::EffectiveGameConfig> {
    auto [g, known] = app::runtimeEffectiveGameConfig(base::TrimUnicodeSpace(id));
    if (!known) return std::nullopt;
    return app::EffectiveGameConfig{g.Source, g.Disabled, g.ContentAuthority};
  };
}

app::GameConfigSource RuntimeProfileGameConfigs() {
  return [](const std::string& id) -> std::optional<app::ProfileGameConfig> {
    auto [g, known] = app::runtimeEffectiveGameConfig(base::TrimUnicodeSpace(id));
    if (!known) return std::nullopt;
    return app::ProfileGameConfig{g.Disabled, g.DefaultConfirmActions};
  };
}

std::shared_ptr<app::SetupGameConfigs> SetupGameConfigsOf(std::shared_ptr<app::GameConfigService> games) {
  return std::make_shared<SetupGames>(std::move(games));
}

std::shared_ptr<app::BindingGameCatalogue> BindingGameCatalogueOf() { return std::make_shared<CatalogueHints>(); }

std::shared_ptr<app::MonitorGameCatalog> MonitorGamesOf(std::shared_ptr<app::GameConfigService> games) {
  return std::make_shared<MonitorGames>(std::move(games));
}

app::GameDefinitionService::ChangeHandler DefinitionChangeHandler(app::App& application,
                                                                  std::shared_ptr<app::ProfileService> profiles,
                                                                  std::shared_ptr<bindings::BindingService> bindings) {
  return [&application, profiles, bindings](const std::string& game_id) -> base::Error {
    base::Error first;
    for (const app::Profile& p : profiles->GetProfiles()) {
      if (base::TrimUnicodeSpace(p.GameID) != game_id) continue;
      base::Error err = application.refreshProfileRuntime(p.ID, [&] { bindings->InvalidateCache(p.ID); });
      if (err && !first) first = err;
    }
    return first;
  };
}

}  // namespace ombrel::program
