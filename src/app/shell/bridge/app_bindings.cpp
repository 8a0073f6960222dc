#include "app/shell/bridge/app_bindings.h"

#include <nlohmann/json.hpp>

#include "app/gamelibrary/definition_model.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/profiles/profile_json.h"
#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

namespace {

using nlohmann::json;

base::Result<uint64_t> Number(const json& args, size_t i) { return UintArg(args, i); }

base::Result<json> NoValue(base::Error err) {
  if (err) return base::Fail(std::move(err));
  return nullptr;
}

// The profile and setup transactions.
void BindProfileTransactions(platform::BridgeTable& table, App& app) {
  table.Bind("App", "ActivateProfile", [&app](const json& args) -> base::Result<json> {
    return NoValue(app.ActivateProfile(TRY(StringArg(args, 0))));
  });
  table.Bind("App", "DeactivateProfile",
             [&app](const json&) -> base::Result<json> { return NoValue(app.DeactivateProfile()); });
  table.Bind("App", "UpdateProfile", [&app](const json& args) -> base::Result<json> {
    Profile profile;
    TRY(ReadJson(TRY(ObjectArg(args, 0)), profile));
    return NoValue(app.UpdateProfile(profile, TRY(StringsArg(args, 1))));
  });
  table.Bind("App", "SetActiveBindingSet", [&app](const json& args) -> base::Result<json> {
    return NoValue(app.SetActiveBindingSet(TRY(StringArg(args, 0)), TRY(StringArg(args, 1))));
  });
  table.Bind("App", "DeleteProfile", [&app](const json& args) -> base::Result<json> {
    return NoValue(app.DeleteProfile(TRY(StringArg(args, 0))));
  });
  table.Bind("App", "ListSetupProfiles", [&app](const json&) -> base::Result<json> {
    json out = json::array();
    for (const SetupProfileCandidate& c : TRY(app.ListSetupProfiles())) out.push_back(TRY(RecordJson(c)));
    return out;
  });
  table.Bind("App", "ConfigureSetup", [&app](const json& args) -> base::Result<json> {
    ConfigureSetupRequest request;
    TRY(ReadJson(TRY(ObjectArg(args, 0)), request));
    auto [outcome, err] = app.ConfigureSetup(request);
    if (err) return base::Fail(std::move(err));
    return RecordJson(outcome);
  });
  table.Bind("App", "GetSetupStatus",
             [&app](const json&) -> base::Result<json> { return RecordJson(app.GetSetupStatus()); });
}

// Automatic switching and the set-up of the games found on this machine.
void BindGameSetup(platform::BridgeTable& table, App& app) {
  table.Bind("App", "SetAutoSwitch", [&app](const json& args) -> base::Result<json> {
    app.SetAutoSwitch(TRY(BoolArg(args, 0)));
    return nullptr;
  });
  table.Bind("App", "DetectInstalledGames", [&app](const json&) -> base::Result<json> {
    auto games = app.DetectInstalledGames();
    if (!games) return nullptr;
    json out = json::array();
    for (const GameConfigSummary& g : *games) out.push_back(TRY(RecordJson(g)));
    return out;
  });
  table.Bind("App", "HasGamesWithoutProfiles",
             [&app](const json&) -> base::Result<json> { return app.HasGamesWithoutProfiles(); });
  table.Bind("App", "CreateProfileForGame", [&app](const json& args) -> base::Result<json> {
    return RecordJson(TRY(app.CreateProfileForGame(TRY(StringArg(args, 0)))));
  });
  table.Bind("App", "CreateProfileForGameNamed", [&app](const json& args) -> base::Result<json> {
    return RecordJson(TRY(app.CreateProfileForGameNamed(TRY(StringArg(args, 0)), TRY(StringArg(args, 1)))));
  });
  table.Bind("App", "CreateGameDefinitionsForProfile", [&app](const json& args) -> base::Result<json> {
    return RecordJson(TRY(app.CreateGameDefinitionsForProfile(TRY(StringArg(args, 0)))));
  });
  table.Bind("App", "BrowseForExecutable",
             [&app](const json&) -> base::Result<json> { return TRY(app.BrowseForExecutable()); });
  table.Bind("App", "ListRunningProcesses", [&app](const json&) -> base::Result<json> {
    json out = json::array();
    for (const engine::ProcessInfo& p : TRY(app.ListRunningProcesses())) out.push_back(TRY(RecordJson(p)));
    return out;
  });
}

}  // namespace

void BindApp(platform::BridgeTable& table, App& app) {
  table.Bind("App", "ToggleWindow", [&app](const json&) -> base::Result<json> {
    app.ToggleWindow();
    return nullptr;
  });
  table.Bind("App", "BeginWorkingOverlayPreview", [&app](const json& args) -> base::Result<json> {
    return app.BeginWorkingOverlayPreview(TRY(Number(args, 0)));
  });
  table.Bind("App", "SetWorkingOverlayPreview", [&app](const json& args) -> base::Result<json> {
    const uint64_t request = TRY(Number(args, 0));
    const uint64_t generation = TRY(Number(args, 1));
    app.SetWorkingOverlayPreview(request, generation, TRY(BoolArg(args, 2)));
    return nullptr;
  });
  table.Bind("App", "EndWorkingOverlayPreview", [&app](const json& args) -> base::Result<json> {
    app.EndWorkingOverlayPreview(TRY(Number(args, 0)));
    return nullptr;
  });
  table.Bind("App", "GetAppVersion",
             [&app](const json&) -> base::Result<json> { return app.GetAppVersion(); });
  table.Bind("App", "Quit", [&app](const json&) -> base::Result<json> {
    app.Quit();
    return nullptr;
  });
  BindProfileTransactions(table, app);
  BindGameSetup(table, app);
}

}  // namespace ombrel::app
