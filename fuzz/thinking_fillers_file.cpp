// The reader of "thinking_fillers.json", which an older build may have written in another form
// or a user may have edited: any bytes give a clean error or a map, and the map as the cache
// writes it reads again as the same map.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/voiceengine/speech/thinking_filler_cache.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ombrel::app::parseThinkingFillerFile(text);
  if (!parsed) return 0;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [key, phrases] : *parsed) doc[key] = phrases;
  auto again = ombrel::app::parseThinkingFillerFile(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *parsed);
  return 0;
}
