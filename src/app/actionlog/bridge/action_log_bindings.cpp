#include "app/actionlog/bridge/action_log_bindings.h"

#include <nlohmann/json.hpp>

#include "app/actionlog/persistence.h"
#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

using nlohmann::json;

void BindActionLogService(platform::BridgeTable& table, ActionLogService& s) {
  const std::string obj = "ActionLogService";
  table.Bind(obj, "GetActionLogSnapshot", [&s](const json&) { return RecordJson(s.GetActionLogSnapshot()); });
  table.Bind(obj, "GetActionLog", [&s](const json&) -> base::Result<json> {
    json out = json::array();
    for (const engine::ActionLogEntry& e : s.GetActionLog()) out.push_back(TRY(RecordJson(e)));
    return out;
  });
  table.Bind(obj, "Append", [&s](const json& args) -> base::Result<json> {
    const json arg = TRY(ObjectArg(args, 0));
    engine::ActionLogEntry entry;
    if (base::Error err = ReadJson(arg, entry)) return std::unexpected(err);
    TRY(checkActionLogEntryBounds(entry));
    s.Append(entry);
    return nullptr;
  });
  table.Bind(obj, "ClearActionLog", [&s](const json&) -> base::Result<json> {
    s.ClearActionLog();
    return nullptr;
  });
  table.Bind(obj, "GetMetrics", [&s](const json&) { return RecordJson(s.GetMetrics()); });
  table.Bind(obj, "GetActionLogImage", [&s](const json& args) -> base::Result<json> {
    const std::string entry = TRY(StringArg(args, 0));
    const std::string attachment = TRY(StringArg(args, 1));
    return json(TRY(s.GetActionLogImage(entry, attachment)));
  });
}

}  // namespace ombrel::app
