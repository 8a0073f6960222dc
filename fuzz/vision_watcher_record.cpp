// A watcher record as the UI sends it: any JSON gives a record or an error, never a crash, and a
// record read back from its own JSON is the same record.
#include <nlohmann/json.hpp>

#include "app/vision/vision_records.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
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
