// The learned-command cache file (".omc") once opened: the count of generated entries of older
// releases, the version chain, the record, then the entries loaded into a resolver and
// consulted, as a start-up would.
#include <memory>

#include "configversion/chains.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "resolver_harness.h"

namespace {

using namespace ombrel;
using namespace ombrel::resolver;

// Serves the decoded record as the owner's file; writes go nowhere.
class RecordStore final : public CacheStore {
 public:
  explicit RecordStore(CacheFile record) : record_(std::move(record)) {}
  base::Result<CacheFile> Load(const CacheOwnerScope&) override { return record_; }
  base::Error Save(const CacheOwnerScope&, const CacheFile&) override { return {}; }

 private:
  CacheFile record_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view plaintext = fuzz::Text(data, size);
  (void)legacyGeneratedCacheEntryCount(plaintext);
  auto migrated = configversion::MigrateBytes(configversion::CacheChain(), plaintext);
  if (!migrated) return 0;
  auto record = DecodeCacheFile(migrated->bytes);
  if (!record) return 0;
  (void)EncodeCacheFile(*record);
  auto resolver = fuzz::LoadedResolver(std::make_shared<RecordStore>(*record));
  for (size_t i = 0; i < record->Entries.size() && i < 4; ++i) {
    (void)resolver->Resolve(record->Entries[i].Phrase.str(), fuzz::Owner().profileID, "");
  }
  FUZZ_CHECK(!resolver->Close());
  return 0;
}
