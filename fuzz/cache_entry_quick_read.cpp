// One learned-cache entry's JSON read by the quick entry reader: whatever it accepts must be
// readable by the record reader over the parsed document, with the same result.
#include <nlohmann/json.hpp>

#include "base/json_raw.h"
#include "engine/resolver/cache_entry_quick_read.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;
using namespace ombrel::resolver;

std::string Encoded(const CacheEntry& e) {
  CacheFile file;
  file.Entries.push_back(e);
  auto bytes = EncodeCacheFile(file);
  return bytes ? *bytes : "unencodable: " + bytes.error().Message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  if (base::CheckJsonSyntax(text)) return 0;  // the decoder reads only valid entries quickly
  CacheEntry quick;
  if (!ReadCacheEntryQuickly(text, quick)) return 0;
  CacheEntry want;
  bool readable = false;
  try {
    readable = !ReadJson(nlohmann::json::parse(text), want);
  } catch (const nlohmann::json::exception&) {
  }
  FUZZ_CHECK(readable);
  FUZZ_CHECK(Encoded(quick) == Encoded(want));
  return 0;
}
