#include "app/shell/bridge/window_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

using nlohmann::json;

void BindWindowOperations(platform::BridgeTable& table, ShellLink& shell) {
  table.Bind("App", "MinimiseWindow", [&shell](const json&) -> base::Result<json> {
    shell.Use([](platform::ShellContext& s) { s.MinimiseWindow(); });
    return nullptr;
  });
  table.Bind("App", "CloseWindow", [&shell](const json&) -> base::Result<json> {
    shell.Use([](platform::ShellContext& s) { s.RequestWindowClose(); });
    return nullptr;
  });
  table.Bind("App", "BeginWindowMove", [&shell](const json& args) -> base::Result<json> {
    const int x = static_cast<int>(TRY(IntArg(args, 0)));
    const int y = static_cast<int>(TRY(IntArg(args, 1)));
    shell.Use([=](platform::ShellContext& s) { s.BeginWindowMove(x, y); });
    return nullptr;
  });
}

}  // namespace ombrel::app
