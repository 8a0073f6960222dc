#include "app/shell/app_bindings.h"

#include <nlohmann/json.hpp>

namespace ombrel::app {

namespace {

using nlohmann::json;

base::Result<uint64_t> Number(const json& args, size_t i) {
  if (!args.is_array() || args.size() <= i || !args[i].is_number_unsigned()) {
    return base::Failf("argument {} must be an unsigned number", i + 1);
  }
  return args[i].get<uint64_t>();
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
    if (args.size() < 3 || !args[2].is_boolean()) return base::Failf("argument 3 must be a boolean");
    app.SetWorkingOverlayPreview(TRY(Number(args, 0)), TRY(Number(args, 1)), args[2].get<bool>());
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
}

}  // namespace ombrel::app
