#include "app/onboarding/activation_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

void BindActivationService(platform::BridgeTable& table, ActivationService& s) {
  using nlohmann::json;
  const std::string obj = "ActivationService";
  auto status = [](base::Result<ActivationStatus> r) -> base::Result<json> {
    return ActivationStatusJson(TRY(std::move(r)));
  };
  auto tour = [](base::Result<TourState> r) -> base::Result<json> { return TourStateJson(TRY(std::move(r))); };
  table.Bind(obj, "GetStatus", [&s, status](const json&) { return status(s.GetStatus()); });
  table.Bind(obj, "Advance", [&s, status](const json& args) -> base::Result<json> {
    ActivationAdvanceRequest req;
    TRY(ReadJson(TRY(ObjectArg(args, 0)), req));
    return status(s.Advance(req));
  });
  table.Bind(obj, "RecordEvent", [&s](const json& args) -> base::Result<json> {
    s.RecordEvent(TRY(StringArg(args, 0)), TRY(StringArg(args, 1)), TRY(StringArg(args, 2)));
    return nullptr;
  });
  table.Bind(obj, "SkipOnboarding", [&s, status](const json&) { return status(s.SkipOnboarding()); });
  table.Bind(obj, "ResumeSetup", [&s, status](const json&) { return status(s.ResumeSetup()); });
  table.Bind(obj, "Complete", [&s, status](const json&) { return status(s.Complete()); });
  table.Bind(obj, "RunReadyProfileTest", [&s](const json& args) -> base::Result<json> {
    return RecordJson(s.RunReadyProfileTest(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "GetTourState", [&s, tour](const json&) { return tour(s.GetTourState()); });
  table.Bind(obj, "SkipTour", [&s, tour](const json& a) -> base::Result<json> { return tour(s.SkipTour(TRY(IntArg(a, 0)))); });
  table.Bind(obj, "CompleteTour", [&s, tour](const json& a) -> base::Result<json> {
    return tour(s.CompleteTour(TRY(IntArg(a, 0))));
  });
}

}  // namespace ombrel::app
