// The learned-command cache of one owner in its sealed ".omc" file: the JSON of the cache
// record, sealed with the owner's learned-cache key. Files of older versions are upgraded on
// load and written back; a file that does not open or decode, or is of a newer version, is
// deleted and its owner starts empty (it cannot be repaired, and is only a cache).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "engine/resolver/cache_write_coordinator.h"
#include "engine/resolver/scoped_cache_files.h"

namespace ombrel::resolver {

class EncryptedFileCacheStore final : public CacheStore {
 public:
  explicit EncryptedFileCacheStore(std::shared_ptr<scopedCacheFiles> files);

  // A missing file gives an empty record and writes nothing.
  base::Result<CacheFile> Load(const CacheOwnerScope& scope) override;
  base::Error Save(const CacheOwnerScope& scope, const CacheFile& record) override;

 private:
  std::shared_ptr<scopedCacheFiles> files_;
  // The plaintext of the last file read or written, which sizes the next write's buffer.
  std::atomic<size_t> lastPlaintextBytes_{0};
};

// The entries of the plaintext that older releases generated ("supported_seed",
// "ai_prewarm"); 0 for anything that is not such JSON.
int64_t legacyGeneratedCacheEntryCount(std::string_view plaintext);

}  // namespace ombrel::resolver
