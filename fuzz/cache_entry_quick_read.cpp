// One learned-cache entry's JSON read by the quick entry reader: whatever it accepts must be
// valid JSON (the decoder checks only what it declines) and readable by the record reader over
// the parsed document, with the same result, read alone or after other entries.
#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_raw.h"
#include "engine/resolver/cachefile/cache_entry_quick_read.h"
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
  // An entry is read from within a cache file, whose nesting is bounded before any entry is.
  if (base::CheckJsonNesting(text)) return 0;
  CacheEntry quick;
  if (!ReadCacheEntryQuickly(text, quick)) return 0;
  FUZZ_CHECK(!base::CheckJsonSyntax(text));
  // Read again after the entry itself and after one that differs in every shared field: what
  // a decoder keeps from the entries before changes nothing.
  CacheEntryQuickReadShared shared;
  CacheEntry again, other;
  FUZZ_CHECK(ReadCacheEntryQuickly(text, again, &shared));
  again = CacheEntry{};
  FUZZ_CHECK(ReadCacheEntryQuickly(text, again, &shared));
  FUZZ_CHECK(Encoded(again) == Encoded(quick));
  (void)ReadCacheEntryQuickly(
      R"({"action":"x","source":"y","speech_locale":"z","created_at":"2001-01-01T00:00:00Z",)"
      R"("expires_at":"2002-02-02T00:00:00Z","last_hit_at":"2003-03-03T00:00:00Z"})",
      other, &shared);
  again = CacheEntry{};
  FUZZ_CHECK(ReadCacheEntryQuickly(text, again, &shared));
  FUZZ_CHECK(Encoded(again) == Encoded(quick));
  CacheEntry want;
  const nlohmann::json doc = base::ParseJson(text);
  FUZZ_CHECK(!doc.is_discarded() && !ReadJson(doc, want));
  FUZZ_CHECK(Encoded(quick) == Encoded(want));
  return 0;
}
