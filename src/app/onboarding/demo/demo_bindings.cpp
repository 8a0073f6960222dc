#include "app/onboarding/demo/demo_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

void BindOnboardingDemo(platform::BridgeTable& table, onboardingDemo& d) {
  using nlohmann::json;
  const std::string obj = "ActivationService";
  auto preference = [](base::Result<DemoDataPreference> r) -> base::Result<json> {
    return RecordJson(TRY(std::move(r)));
  };
  table.Bind(obj, "CreateDemoSession", [&d](const json& a) -> base::Result<json> {
    return RecordJson(TRY(d.CreateDemoSession(TRY(StringArg(a, 0)))));
  });
  table.Bind(obj, "InvalidateDemoContext", [&d](const json&) -> base::Result<json> {
    d.InvalidateDemoContext();
    return nullptr;
  });
  table.Bind(obj, "ReportDemoPlayback", [&d](const json& a) -> base::Result<json> {
    TRY(d.ReportDemoPlayback(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
    return nullptr;
  });
  table.Bind(obj, "ResolveDemo", [&d](const json& a) -> base::Result<json> {
    return RecordJson(TRY(d.ResolveDemo(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)))));
  });
  table.Bind(obj, "GetDemoDataPreference", [&d, preference](const json&) { return preference(d.GetDemoDataPreference()); });
  table.Bind(obj, "SetDemoDataObjection", [&d, preference](const json& a) -> base::Result<json> {
    return preference(d.SetDemoDataObjection(TRY(BoolArg(a, 0))));
  });
  table.Bind(obj, "GetDemoDataRecords", [&d](const json&) -> base::Result<json> {
    json out = json::array();
    for (const DemoDataRecord& r : TRY(d.GetDemoDataRecords())) out.push_back(TRY(RecordJson(r)));
    return out;
  });
  table.Bind(obj, "DeleteDemoDataRecord", [&d](const json& a) -> base::Result<json> {
    return json{{"deletedRecords", TRY(d.DeleteDemoDataRecord(TRY(StringArg(a, 0))))}};
  });
}

}  // namespace ombrel::app
