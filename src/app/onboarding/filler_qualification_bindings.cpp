#include "app/onboarding/filler_qualification_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

#ifndef OMBREL_STAGING_API_BASE_URL
#define OMBREL_STAGING_API_BASE_URL ""
#endif

namespace ombrel::app {

bool fillerQualificationStagingBuild(const BuildEndpoints& build) {
  const std::string staging = OMBREL_STAGING_API_BASE_URL;
  return !staging.empty() && build.api_base_url == staging && build.gateway_url == staging + "/v1";
}

void BindFillerQualificationService(platform::BridgeTable& table, FillerQualificationService& s) {
  using nlohmann::json;
  const std::string obj = "FillerQualificationService";
  auto answer = [](std::pair<FillerQualificationService::Status, base::Error> r) -> base::Result<json> {
    if (r.second) return base::Fail(r.second);
    return engine::FillerQualificationStatusJson(r.first);
  };
  table.Bind(obj, "GetStatus", [&s](const json&) -> base::Result<json> {
    return engine::FillerQualificationStatusJson(s.GetStatus());
  });
  table.Bind(obj, "Arm", [&s, answer](const json& args) -> base::Result<json> {
    return answer(s.Arm(TRY(StringArg(args, 0))));
  });
  table.Bind(obj, "Release", [&s, answer](const json&) { return answer(s.Release()); });
  table.Bind(obj, "Disarm", [&s, answer](const json&) { return answer(s.Disarm()); });
}

}  // namespace ombrel::app
