// ombrel-dev discover [--root DIR]... --config DIR: one game discovery scan as the application
// runs it (its own wiring), over the game library of the configuration folder, with the folders
// given as added game locations (kept for this run only); nothing is written. Prints every place looked at, then every
// installation found, then the scan's status, one JSON line each.
#include <nlohmann/json.hpp>

#include "app/gamediscovery/service/game_discovery_service.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/settings/settings_service.h"
#include "base/concurrency/context.h"
#include "base/http/http_client.h"
#include "bindings/definitions/game_defaults_service.h"
#include "ombrel-dev/cli.h"
#include "ombrel/game_library_wiring.h"

namespace ombrel::dev {
namespace {

class NoEvents final : public app::EventEmitter {
 public:
  void Emit(std::string_view, std::string_view) override {}
};

int RunDiscover(const Command& self, Args args) {
  std::vector<std::string> roots;
  std::string config;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    std::string_view value;
    std::string_view name;
    if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      name = a.substr(2, eq - 2);
      value = a.substr(eq + 1);
    } else if (a.starts_with("--") && i + 1 < args.size()) {
      name = a.substr(2);
      value = args[++i];
    } else {
      return ReportUsage(self, "unexpected argument " + std::string(a));
    }
    if (name == "root") roots.emplace_back(value);
    else if (name == "config" && config.empty()) config = value;
    else return ReportUsage(self, "unknown or repeated flag --" + std::string(name));
  }
  if (config.empty()) return ReportUsage(self, "--config DIR is required");

  auto settings = std::make_shared<app::SettingsService>();
  // Read only: the --root folders stay in memory, a damaged file is neither set aside nor replaced.
  settings->startupReadOnly(base::Context::Background(), config);
  for (const std::string& r : roots) {
    if (auto added = settings->AddGameScanRoot(r); !added) return ReportError(self, added.error());
  }
  // The library as the application builds it: the first-party catalogue (cached, then synced
  // from the API of this environment, not kept), the definitions, the effective games.
  auto defaults = bindings::newGameDefaultsService();
  base::HttpClient http;
  program::LoadFirstPartyGames(config, http, defaults.get(), false);
  auto definitions = std::make_shared<app::GameDefinitionService>(defaults, std::filesystem::path(config) / "game-definitions");
  if (base::Error err = definitions->startup(std::make_shared<NoEvents>())) {
    std::fprintf(stderr, "ombrel-dev discover: Failed to load game definitions: %s\n", err.Message().c_str());
  }
  auto games = std::make_shared<app::GameConfigService>(definitions);
  auto discovery = program::NewGameDiscoveryService(games, settings, {});
  const app::GameDiscoverySnapshot snap = discovery->Rescan();
  const nlohmann::json j = nlohmann::json::parse(app::EncodeGameDiscoverySnapshot(snap));
  if (j["sources"].is_array()) {
    for (const auto& s : j["sources"]) PrintJsonLine({{"source", s}});
  }
  for (const auto& i : j["installations"]) PrintJsonLine({{"installation", i}});
  nlohmann::ordered_json done = {{"status", snap.Status}, {"scannedAt", snap.ScannedAt}};
  if (!snap.Error.empty()) done["error"] = snap.Error;
  PrintJsonLine(done);
  return kExitOk;
}

const CommandRegistration kRegistration{Command{
    "discover", "[--root DIR]... --config DIR",
    "find the installed games of the library: every place looked at and every installation found", RunDiscover}};

}  // namespace
}  // namespace ombrel::dev
