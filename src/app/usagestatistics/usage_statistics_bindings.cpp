#include "app/usagestatistics/usage_statistics_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"
#include "app/usagestatistics/service.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

json StateJson(const UsageStatisticsState& s) { return json::parse(UsageStatisticsStateJson(s)); }

}  // namespace

void BindUsageStatisticsService(platform::BridgeTable& table, UsageStatisticsService& s) {
  const std::string obj = "UsageStatisticsService";
  table.Bind(obj, "GetState", [&s](const json&) { return StateJson(s.GetState()); });
  table.Bind(obj, "SetEnabled", [&s](const json& args) -> base::Result<json> {
    const std::string owner = TRY(StringArg(args, 0));
    const int64_t epoch = TRY(IntArg(args, 1));
    const bool enabled = TRY(BoolArg(args, 2));
    return StateJson(s.SetEnabled(owner, epoch, enabled));
  });
  table.Bind(obj, "RecordSetupStatus", [&s](const json& args) -> base::Result<json> {
    const std::string owner = TRY(StringArg(args, 0));
    const std::string stage = TRY(StringArg(args, 1));
    const std::string blocker = TRY(StringArg(args, 2));
    s.RecordSetupStatus(owner, stage, blocker);
    return nullptr;
  });
}

}  // namespace ombrel::app
