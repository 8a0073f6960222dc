// The audio cache's "index.json" and the entry kept beside each file, as a restart reads them,
// and the migration of what they hold. Whatever they say, every file the result names or would
// remove is a plain name inside the cache folder.
#include "engine/tts/cache/audio_cache_index.h"
#include "engine/tts/cache/audio_cache_key.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::tts;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  static_cast<void>(DecodeAudioCacheEntry(in));
  std::optional<AudioCacheEntries> entries = DecodeAudioCacheIndex(in);
  if (!entries) return 0;
  MigratedIndex migrated = MigrateAudioCacheEntries(*entries);
  for (const auto& [key, e] : migrated.entries) {
    FUZZ_CHECK(key == e.Key);
    FUZZ_CHECK(key.starts_with(kAudioCacheKeyPrefix));
    FUZZ_CHECK(IsPlainCacheFileName(e.Filename));
    FUZZ_CHECK(e.VariantIndex < 1 || !e.OutputContextID.empty());
  }
  for (const std::string& name : migrated.remove) FUZZ_CHECK(IsPlainCacheFileName(name));
  auto encoded = EncodeAudioCacheIndex(migrated.entries, 0);
  if (encoded) {
    std::optional<AudioCacheEntries> again = DecodeAudioCacheIndex(*encoded);
    FUZZ_CHECK(again && again->size() == migrated.entries.size());
  }
  return 0;
}
