#include "app/settings/settings_bindings.h"

#include <nlohmann/json.hpp>

#include "app/settings/settings_json.h"
#include "app/settings/settings_service.h"
#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

base::Result<json> Record(const base::Result<Settings>& r) {
  if (!r) return std::unexpected(r.error());
  return RecordJson(*r);
}

}  // namespace

void BindSettingsService(platform::BridgeTable& table, SettingsService& s) {
  const std::string obj = "SettingsService";
  table.Bind(obj, "GetSettings", [&s](const json&) { return RecordJson(s.GetSettings()); });
  table.Bind(obj, "UpdateSettings", [&s](const json& args) -> base::Result<json> {
    // The UI sends the whole record as it read it; a key it leaves out keeps its live value. Only
    // the members it changed against the live record are the user's edit, and only those go over
    // the record as stored: a member the developer tool set meanwhile keeps the tool's value.
    const Settings live = s.GetSettings();
    Settings next = live;
    TRY(ReadJson(TRY(ObjectArg(args, 0)), next));
    TRY(s.EditSettings([&](Settings& stored) {
      TakeChangedMembers(live, next, stored);
      return base::Error();
    }));
    return nullptr;
  });
  table.Bind(obj, "UpdateWorkingOverlay", [&s](const json& args) -> base::Result<json> {
    // One by one, so the first wrong argument is the one named.
    const bool enabled = TRY(BoolArg(args, 0));
    const std::string position = TRY(StringArg(args, 1));
    const int64_t opacity = TRY(IntArg(args, 2));
    return Record(s.UpdateWorkingOverlay(enabled, position, opacity));
  });
  table.Bind(obj, "AddGameScanRoot", [&s](const json& args) -> base::Result<json> {
    return Record(s.AddGameScanRoot(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "RemoveGameScanRoot", [&s](const json& args) -> base::Result<json> {
    return Record(s.RemoveGameScanRoot(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "UpdatePiperVoiceOverride", [&s](const json& args) -> base::Result<json> {
    const std::string voice = TRY(StringArg(args, 0));
    const bool enabled = TRY(BoolArg(args, 1));
    double scales[4];
    for (size_t i = 0; i < 4; ++i) scales[i] = TRY(NumberArg(args, i + 2));
    return Record(s.UpdatePiperVoiceOverride(voice, enabled, scales[0], scales[1], scales[2], scales[3]));
  });
  table.Bind(obj, "SetStreamingResponses", [&s](const json& args) -> base::Result<json> {
    return Record(s.SetStreamingResponses(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "ResetSettings", [&s](const json&) { return RecordJson(s.ResetSettings()); });
  table.Bind(obj, "GetSetupState", [&s](const json&) -> base::Result<json> { return s.GetSetupState(); });
  table.Bind(obj, "IsSetupComplete", [&s](const json&) -> base::Result<json> { return s.IsSetupComplete(); });
  table.Bind(obj, "DeferSetup", [&s](const json&) -> base::Result<json> {
    TRY(s.DeferSetup());
    return nullptr;
  });
  table.Bind(obj, "CompleteSetup", [&s](const json&) -> base::Result<json> {
    TRY(s.CompleteSetup());
    return nullptr;
  });
  table.Bind(obj, "RecordOnboardingStarted", [&s](const json&) -> base::Result<json> {
    s.RecordOnboardingStarted();
    return nullptr;
  });
}

}  // namespace ombrel::app
