// The engine's and the gateway's records in their JSON form, as the UI, profiles and stored
// files hand them over: what reads is written, and what is written reads back to the same bytes.
//
// Input: one byte choosing the record, then the JSON.
#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "engine/records/action_log_entry.h"
#include "engine/records/audio_cache_records.h"
#include "engine/execution/execution_timings.h"
#include "engine/gateway/records/records_json.h"
#include "engine/records/geometry.h"
#include "engine/json/json_records.h"
#include "engine/resolver/corrections/correction_store.h"
#include "engine/records/vision_records.h"
#include "engine/execution/vjoy_mapping.h"
#include "engine/records/watcher_config.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;

template <typename T>
void RoundTrip(const nlohmann::json& j) {
  T record{};
  if (ReadJson(j, record)) return;
  auto bytes = engine::ToJson(record);
  if (!bytes) return;  // a value the writer refuses (a text that is not UTF-8, say)
  const nlohmann::json again = nlohmann::json::parse(*bytes, nullptr, false);
  FUZZ_CHECK(!again.is_discarded());
  T back{};
  FUZZ_CHECK(!ReadJson(again, back));
  auto rewritten = engine::ToJson(back);
  FUZZ_CHECK(rewritten && *rewritten == *bytes);
  if constexpr (std::is_same_v<T, engine::WatcherConfig>) (void)engine::ValidateWatcherConfig(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const nlohmann::json j = base::ParseJson(fuzz::Text(data + 1, size - 1));  // as stores and replies are read
  if (j.is_discarded()) return 0;
  switch (data[0] % 14) {
    case 0: RoundTrip<engine::ActionLogEntry>(j); break;
    case 1: RoundTrip<engine::AudioCacheEntry>(j); break;
    case 2: RoundTrip<engine::BindingExecutionTimings>(j); break;
    case 3: RoundTrip<engine::Rect>(j); break;
    case 4: RoundTrip<engine::NormalizedRect>(j); break;
    case 5: RoundTrip<engine::VisionResponse>(j); break;
    case 6: RoundTrip<engine::VisionLookupMetadata>(j); break;
    case 7: RoundTrip<engine::VJoyDeviceMapping>(j); break;
    case 8: RoundTrip<engine::WatcherConfig>(j); break;
    case 9: RoundTrip<resolver::CorrectionEntry>(j); break;
    case 10: RoundTrip<gateway::CompositeDefinition>(j); break;
    case 11: RoundTrip<gateway::NewRule>(j); break;
    case 12: RoundTrip<gateway::ResolvePolicySnapshot>(j); break;
    default: RoundTrip<gateway::AIResponse>(j); break;
  }
  return 0;
}
