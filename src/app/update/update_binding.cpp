#include "app/update/update_service.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

base::Result<std::string> VersionArg(const json& args) { return OptionalStringArg(args, 0); }

}  // namespace

json UpdateInfoJSON(const update::UpdateInfo& info) {
  json out{{"version", info.Version},   {"changelog", info.Changelog}, {"downloadURL", info.DownloadURL},
           {"checksum", info.Checksum}, {"size", info.Size}};
  if (!info.MinVersion.empty()) out["minVersion"] = info.MinVersion;
  return out;
}

json CompletionMarkerJSON(const update::CompletionMarker& marker) {
  json out = json::object();
  if (!marker.version.empty()) out["version"] = marker.version;
  out["completedAt"] = marker.completedAt;
  if (!marker.status.empty()) out["status"] = marker.status;
  if (!marker.errorCode.empty()) out["errorCode"] = marker.errorCode;
  if (!marker.outcome.empty()) out["outcome"] = marker.outcome;
  return out;
}

void BindUpdateService(platform::BridgeTable& table, UpdateService& service) {
  const std::string name = "UpdateService";
  table.Bind(name, "CheckForUpdate", [&service](const json&) -> base::Result<json> {
    auto found = TRY(service.CheckForUpdate());
    return found ? UpdateInfoJSON(*found) : json(nullptr);
  });
  table.Bind(name, "CheckForUpdateResult", [&service](const json&) -> base::Result<json> {
    const UpdateCheckResult r = TRY(service.CheckForUpdateResult());
    json out{{"status", r.Status}};
    if (r.Info) out["info"] = UpdateInfoJSON(*r.Info);
    if (!r.MinimumVersion.empty()) out["minimumVersion"] = r.MinimumVersion;
    return out;
  });
  table.Bind(name, "DownloadAndApply", [&service](const json& args) -> base::Result<json> {
    const std::string version = TRY(VersionArg(args));
    TRY(service.DownloadAndApply(version));
    return json(nullptr);
  });
  table.Bind(name, "RunDownloadedInstaller", [&service](const json& args) -> base::Result<json> {
    const std::string version = TRY(VersionArg(args));
    TRY(service.RunDownloadedInstaller(version));
    return json(nullptr);
  });
  table.Bind(name, "ConsumeCompletedUpdate", [&service](const json&) -> base::Result<json> {
    auto marker = TRY(service.ConsumeCompletedUpdate());
    if (!marker) return json(nullptr);
    json out = CompletionMarkerJSON(*marker);
    // What the installer said of a failed install, for the page to show.
    if (const std::string detail = service.CompletedUpdateDetail(); !detail.empty()) out["detail"] = detail;
    return out;
  });
  table.Bind(name, "ConsumePendingUpdateChecks", [&service](const json&) -> base::Result<json> {
    return json(service.ConsumePendingUpdateChecks());
  });
  table.Bind(name, "ConsumePendingUpdateCheck", [&service](const json&) -> base::Result<json> {
    return json(service.ConsumePendingUpdateCheck());
  });
  table.Bind(name, "SkipUpdate", [&service](const json&) -> base::Result<json> {
    service.SkipUpdate();
    return json(nullptr);
  });
}

}  // namespace ombrel::app
