// The reply-text cache file (".omt") once opened: keys to reply texts, which a later put
// merges with new ones.
#include "engine/resolver/sealed/simple_tts_text_cache.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::resolver;
  auto texts = decodeTTSTextFile(ombrel::fuzz::Text(data, size));
  if (!texts) return 0;
  for (const auto& [key, list] : *texts) {
    FUZZ_CHECK(appendTTSVariants(list, {key}).size() <= kMaxTTSVariants);
  }
  return 0;
}
