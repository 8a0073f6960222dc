// A watcher record as the UI sends it, the first argument of a bridge call read by the bridge's
// own reader: any bytes give a record or an error, never a crash, and a record read back from
// its own JSON is the same record.
#include <nlohmann/json.hpp>

#include "app/vision/vision_records.h"
#include "fuzz_check.h"
#include "platform/shell/bridge_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto call = platform::ParseBridgeCall(R"({"object":"VisionService","method":"CreateWatcher","args":[)" +
                                        std::string(fuzz::Text(data, size)) + "]}");
  if (!call || call->args.size() != 1) return 0;
  const nlohmann::json& j = call->args[0];
  auto w = app::WatcherDTOFromJson(j);
  if (!w) return 0;
  const nlohmann::json out = app::ToJson(*w);
  auto again = app::WatcherDTOFromJson(out);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(app::ToJson(*again) == out);
  (void)app::watcherConfigOf(*w);
  (void)app::RectFromJson(j.value("region", nlohmann::json::object()));
  return 0;
}
