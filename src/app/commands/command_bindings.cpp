#include "app/commands/command_bindings.h"

#include <nlohmann/json.hpp>

#include "app/commands/cache_service.h"
#include "app/commands/correction_service.h"
#include "app/commands/manual_index_service.h"
#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

template <typename T>
base::Result<json> ListJson(const std::vector<T>& list) {
  json out = json::array();
  for (const T& item : list) out.push_back(TRY(RecordJson(item)));
  return out;
}

base::Result<resolver::CacheEntry> EntryArg(const json& args, size_t i) {
  resolver::CacheEntry e;
  TRY(resolver::ReadJson(TRY(ObjectArg(args, i)), e));
  return e;
}

}  // namespace

void BindCacheService(platform::BridgeTable& table, CacheService& s) {
  const std::string obj = "CacheService";
  table.Bind(obj, "GetStarterCacheStatus", [&s](const json& a) -> base::Result<json> {
    return RecordJson(TRY(s.GetStarterCacheStatus(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)))));
  });
  table.Bind(obj, "GetCacheEntries", [&s](const json& a) -> base::Result<json> {
    return ListJson(TRY(s.GetCacheEntries(TRY(StringArg(a, 0)))));
  });
  table.Bind(obj, "DeleteCacheEntry", [&s](const json& a) -> base::Result<json> {
    TRY(s.DeleteCacheEntry(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
    return nullptr;
  });
  table.Bind(obj, "DeleteCacheEntryByKey", [&s](const json& a) -> base::Result<json> {
    TRY(s.DeleteCacheEntryByKey(TRY(StringArg(a, 0)), TRY(EntryArg(a, 1))));
    return nullptr;
  });
  table.Bind(obj, "UpdateCacheEntry", [&s](const json& a) -> base::Result<json> {
    TRY(s.UpdateCacheEntry(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(EntryArg(a, 2))));
    return nullptr;
  });
  table.Bind(obj, "ClearCache", [&s](const json& a) -> base::Result<json> {
    TRY(s.ClearCache(TRY(StringArg(a, 0))));
    return nullptr;
  });
  table.Bind(obj, "RebuildCache", [&s](const json& a) -> base::Result<json> {
    TRY(s.RebuildCache(TRY(StringArg(a, 0))));
    return nullptr;
  });
  table.Bind(obj, "GetCacheStats", [&s](const json& a) -> base::Result<json> {
    return RecordJson(TRY(s.GetCacheStats(TRY(StringArg(a, 0)))));
  });
  table.Bind(obj, "GetRebuildStatus", [&s](const json& a) -> base::Result<json> {
    return RecordJson(s.GetRebuildStatus(TRY(StringArg(a, 0))));
  });
}

void BindCorrectionService(platform::BridgeTable& table, CorrectionService& s) {
  const std::string obj = "CorrectionService";
  table.Bind(obj, "SubmitCorrection", [&s](const json& a) -> base::Result<json> {
    TRY(s.SubmitCorrection(TRY(StringArg(a, 0)), TRY(StringArg(a, 1)), TRY(StringArg(a, 2)),
                           TRY(StringArg(a, 3)), TRY(StringArg(a, 4)), TRY(StringArg(a, 5)),
                           TRY(StringArg(a, 6))));
    return nullptr;
  });
  table.Bind(obj, "GetCorrections", [&s](const json& a) -> base::Result<json> {
    return ListJson(TRY(s.GetCorrections(TRY(StringArg(a, 0)))));
  });
  table.Bind(obj, "DeleteCorrection", [&s](const json& a) -> base::Result<json> {
    TRY(s.DeleteCorrection(TRY(StringArg(a, 0)), TRY(StringArg(a, 1))));
    return nullptr;
  });
}

void BindManualCommandIndexService(platform::BridgeTable& table, ManualCommandIndexService& s) {
  const std::string obj = "ManualCommandIndexService";
  table.Bind(obj, "GetProfileStatus", [&s](const json& a) -> base::Result<json> {
    return RecordJson(s.GetProfileStatus(TRY(StringArg(a, 0))));
  });
  table.Bind(obj, "RebuildProfile", [&s](const json& a) -> base::Result<json> {
    TRY(s.RebuildProfile(TRY(StringArg(a, 0))));
    return nullptr;
  });
  table.Bind(obj, "GetStartupFailures", [&s](const json&) -> base::Result<json> {
    return ListJson(s.GetStartupFailures());
  });
  table.Bind(obj, "RetryStartupFailures", [&s](const json&) -> base::Result<json> {
    TRY(s.RetryStartupFailures());
    return nullptr;
  });
  table.Bind(obj, "ContinueWithoutManualCommandIndexing", [&s](const json&) -> base::Result<json> {
    s.ContinueWithoutManualCommandIndexing();
    return nullptr;
  });
}

}  // namespace ombrel::app
