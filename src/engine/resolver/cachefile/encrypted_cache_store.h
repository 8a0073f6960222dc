// The learned-command cache of one owner in its sealed ".omc" file: the JSON of the cache
// record, sealed with the owner's learned-cache key. Files of older versions are upgraded on
// load and written back; a file that does not open or decode, or is of a newer version, is
// deleted and its owner starts empty (it cannot be repaired, and is only a cache).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "engine/resolver/cachefile/cache_write_coordinator.h"
#include "engine/resolver/sealed/scoped_cache_files.h"

namespace ombrel::resolver {

class EncryptedFileCacheStore final : public CacheStore {
 public:
  explicit EncryptedFileCacheStore(std::shared_ptr<scopedCacheFiles> files);
  ~EncryptedFileCacheStore() override;

  // A missing file gives an empty record and writes nothing.
  base::Result<CacheFile> Load(const CacheOwnerScope& scope) override;
  base::Error Save(const CacheOwnerScope& scope, const CacheFile& record) override;

  // Reads, opens and decodes the owner's file on a thread of its own, so that the next Load of
  // that owner finds it decoded. Only a large file of the current version that opens and
  // decodes is kept for it; anything else (and every change to a file) is left to Load. Any
  // Save, a Load of another owner, a second Prefetch or ForgetPrefetch drops what was read.
  void Prefetch(const CacheOwnerScope& scope);
  void ForgetPrefetch();

 private:
  // Which file was read: another process may replace it before the Load that takes the record.
  struct fileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
  };
  struct prefetchedFile {
    CacheOwnerScope scope;
    std::filesystem::path path;        // these three written by the worker,
    fileStamp stamp;                   // read after it is joined
    std::optional<CacheFile> record;
    std::jthread worker;
  };
  // The prefetched record of scope, if there is one (waiting for its worker).
  std::optional<CacheFile> takePrefetched(const CacheOwnerScope& scope);
  // The record of a large current-version file's text; none for anything else.
  // give_back: plain's own bytes, when the caller needs none of them afterwards (see
  // DecodeOutlinedCacheFile).
  std::optional<CacheFile> decodeCurrent(std::string_view plain, std::span<char> give_back = {});

  std::shared_ptr<scopedCacheFiles> files_;
  std::mutex prefetchMu_;
  std::unique_ptr<prefetchedFile> prefetch_;  // guarded by prefetchMu_
};

// The entries of the plaintext that older releases generated ("supported_seed",
// "ai_prewarm"); 0 for anything that is not such JSON.
int64_t legacyGeneratedCacheEntryCount(std::string_view plaintext);

}  // namespace ombrel::resolver
