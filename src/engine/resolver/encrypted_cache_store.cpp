#include "engine/resolver/encrypted_cache_store.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "base/aes_gcm.h"
#include "base/bounded_json.h"
#include "base/log.h"
#include "configversion/chains.h"
#include "engine/resolver/sealed_bytes.h"
#include "engine/resolver/text_util.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;


void Discard(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

int64_t legacyGeneratedCacheEntryCount(std::string_view plaintext) {
  auto j = base::ParseJson(plaintext);
  if (!j.is_object()) return 0;
  auto entries = j.find("entries");
  if (entries == j.end() || !entries->is_array()) return 0;
  int64_t n = 0;
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    auto s = e.find("source");
    if (s == e.end() || !s->is_string()) continue;
    std::string source = TrimLower(s->get<std::string>());
    if (source == "supported_seed" || source == "ai_prewarm") ++n;
  }
  return n;
}

EncryptedFileCacheStore::EncryptedFileCacheStore(std::shared_ptr<scopedCacheFiles> files)
    : files_(files ? std::move(files) : newScopedCacheFiles()) {}

base::Result<CacheFile> EncryptedFileCacheStore::Load(const CacheOwnerScope& scope) {
  TRY(files_->removeLegacyLearned(scope));
  fs::path path = TRY(files_->filePath(scope, kLearnedCachePurpose, kLearnedCacheSuffix));
  auto sealed = readPrivateFile(path);
  if (!sealed) return base::Fail(base::Wrap(sealed.error(), "read cache file"));
  if (!sealed->has_value()) return CacheFile{};
  std::string key = TRY(files_->encryptionKey(scope, kLearnedCachePurpose));

  // Opened over its own bytes: the sealed file is as large as the text, and the text is what
  // the entries are decoded from, so the two are never held side by side.
  auto plain = openInPlace(key, **sealed);
  if (!plain) {
    sealed->reset();
    base::Logf("resolver: cache decrypt failed, discarding private cache: {}", plain.error());
    Discard(path);
    return CacheFile{};
  }
  lastPlaintextBytes_.store(plain->size(), std::memory_order_relaxed);
  // A large file of the current version needs no migration, and its version can be read from
  // the outline's small rest: the whole text is checked while its parts are decoded. Anything
  // else takes the migration below, which reads the whole text for its version.
  if (std::optional<CacheFileOutline> outline = OutlineCacheFile(*plain)) {
    auto needs = configversion::CacheChain().NeedsMigration(outline->rest);
    if (needs && !*needs) {
      if (std::optional<CacheFile> record = DecodeOutlinedCacheFile(*outline)) return std::move(*record);
    }
  }
  auto migrated = configversion::MigrateBytes(configversion::CacheChain(), *plain);
  if (!migrated) {
    base::Logf("resolver: cache migration failed, discarding private cache: {}", migrated.error());
    Discard(path);
    return CacheFile{};
  }
  auto record = DecodeCacheFile(migrated->bytes);
  if (!record) {
    base::Logf("resolver: cache unmarshal failed, discarding private cache: {}", record.error());
    Discard(path);
    return CacheFile{};
  }
  if (migrated->migrated) {
    // Counted only for this line: reading the whole old document costs as much as the load.
    const int64_t legacy = legacyGeneratedCacheEntryCount(*plain);
    base::Logf("resolver: migrated private cache: removed_generated_entries={}", legacy);
    if (base::Error err = Save(scope, *record)) {
      base::Logf("resolver: failed to save migrated private cache: {}", err);
    }
  }
  return record;
}

base::Error EncryptedFileCacheStore::Save(const CacheOwnerScope& scope, const CacheFile& record) {
  // Encoded straight into the buffer that is sealed in place and written: room for the nonce
  // in front, and reserved once for a little more than the last file (a learned cache is
  // megabytes, and a buffer grown by doubling would hold two of them for a moment).
  const size_t last = lastPlaintextBytes_.load(std::memory_order_relaxed);
  auto sealed = EncodeCacheFileAs(record, kCacheFileVersion, sealingBuffer(last + last / 4 + 4096));
  if (!sealed) return base::Wrap(sealed.error(), "marshal cache");
  lastPlaintextBytes_.store(sealed->size() - base::kAesGcmNonceSize, std::memory_order_relaxed);
  std::string key = TRY(files_->encryptionKey(scope, kLearnedCachePurpose));
  if (base::Error err = sealInPlace(key, *sealed)) return base::Wrap(err, "encrypt cache");
  TRY(files_->removeLegacyLearned(scope));
  fs::path path = TRY(files_->filePath(scope, kLearnedCachePurpose, kLearnedCacheSuffix));
  return atomicWritePrivateFile(path, *sealed);
}

}  // namespace ombrel::resolver
