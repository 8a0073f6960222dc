#include "engine/resolver/cachefile/encrypted_cache_store.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "base/crypto/aes_gcm.h"
#include "base/errors/barrier.h"
#include "base/formats/bounded_json.h"
#include "base/concurrency/heap_release.h"
#include "base/errors/log.h"
#include "configversion/chains.h"
#include "engine/resolver/sealed/sealed_bytes.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;

// The plaintext sealed and written at a time by a save.
constexpr size_t kSavePieceBytes = 1 << 20;

// The file's identity as stat gives it; none when it cannot be read.
std::optional<struct stat> StampOf(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

void Discard(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

using Clock = std::chrono::steady_clock;

// The first steps of reading a file this large (one read in parts) are logged, to show where
// a load's time goes.
constexpr size_t kLoggedFileBytes = size_t{8} << 20;

void LogLargeFile(std::string_view what, size_t bytes, Clock::time_point began, Clock::time_point read,
                  Clock::time_point opened, Clock::time_point decoded) {
  if (bytes < kLoggedFileBytes) return;
  const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  base::Logf("resolver: {}: {} bytes read in {:.1f} ms, opened in {:.1f} ms, decoded in {:.1f} ms", what, bytes,
             ms(began, read), ms(read, opened), ms(opened, decoded));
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
    std::string source = base::TrimLower(s->get<std::string>());
    if (source == "supported_seed" || source == "ai_prewarm") ++n;
  }
  return n;
}

EncryptedFileCacheStore::EncryptedFileCacheStore(std::shared_ptr<scopedCacheFiles> files)
    : files_(files ? std::move(files) : newScopedCacheFiles()) {}

EncryptedFileCacheStore::~EncryptedFileCacheStore() {
  // Its worker reads this store's members: joined before they go.
  std::lock_guard lock(prefetchMu_);
  prefetch_.reset();
}

std::optional<CacheFile> EncryptedFileCacheStore::decodeCurrent(std::string_view plain, std::span<char> give_back) {
  // A large file of the current version needs no migration, and its version can be read from
  // the outline's small rest: the whole text is checked while its parts are decoded. Anything
  // else takes the migration, which reads the whole text for its version.
  std::optional<CacheFileOutline> outline = OutlineCacheFile(plain);
  if (!outline) return std::nullopt;
  auto needs = configversion::CacheChain().NeedsMigration(outline->rest);
  if (!needs || *needs) return std::nullopt;
  return DecodeOutlinedCacheFile(*outline, give_back);
}

void EncryptedFileCacheStore::Prefetch(const CacheOwnerScope& scope) {
  auto next = std::make_unique<prefetchedFile>();
  next->scope = scope;
  prefetchedFile* p = next.get();
  std::unique_ptr<prefetchedFile> previous;
  std::lock_guard lock(prefetchMu_);
  previous = std::move(prefetch_);
  // Nothing here changes a file: a file that is missing, does not open or needs migrating is
  // left for Load, which deals with it.
  p->worker = base::JThread("Resolver", [this, p] {
    auto path = files_->filePath(p->scope, kLearnedCachePurpose, kLearnedCacheSuffix);
    if (!path) return;
    // Stamped before it is read: a file replaced in between then differs at the Load.
    const std::optional<struct stat> st = StampOf(*path);
    if (!st) return;
    p->path = *path;
    p->stamp = {st->st_dev, st->st_ino, st->st_size, st->st_mtim};
    // Read ahead at an engine's start, usually after a stop that freed the last table: what the
    // allocator kept of it goes back first, or this file and its entries come on top of it.
    base::ReleaseFreeHeap();
    const Clock::time_point began = Clock::now();
    auto sealed = readPrivateFile(*path);
    if (!sealed || !sealed->has_value()) return;
    auto key = files_->encryptionKey(p->scope, kLearnedCachePurpose);
    if (!key) return;
    const Clock::time_point read = Clock::now();
    auto plain = openInPlace(*key, **sealed);
    if (!plain) return;
    const Clock::time_point opened = Clock::now();
    // Its text is given back as it is decoded: a read ahead that does not decode leaves the
    // file to Load, which reads it again.
    std::string& text = **sealed;
    const size_t sealed_size = text.size();
    p->record = decodeCurrent(*plain, std::span<char>(text.data() + (plain->data() - text.data()), plain->size()));
    if (p->record) LogLargeFile("learned cache read ahead", sealed_size, began, read, opened, Clock::now());
  });
  prefetch_ = std::move(next);
}

std::optional<CacheFile> EncryptedFileCacheStore::takePrefetched(const CacheOwnerScope& scope) {
  std::unique_ptr<prefetchedFile> p;
  {
    std::lock_guard lock(prefetchMu_);
    p = std::move(prefetch_);
  }
  if (!p) return std::nullopt;
  p->worker.join();
  if (!(p->scope == scope) || !p->record) return std::nullopt;
  // A file replaced since it was read (by another process: this one's writes drop the record)
  // is read again by Load.
  const std::optional<struct stat> now = StampOf(p->path);
  const fileStamp& was = p->stamp;
  if (!now || now->st_dev != was.device || now->st_ino != was.inode || now->st_size != was.size ||
      now->st_mtim.tv_sec != was.modified.tv_sec || now->st_mtim.tv_nsec != was.modified.tv_nsec) {
    return std::nullopt;
  }
  return std::move(p->record);
}

void EncryptedFileCacheStore::ForgetPrefetch() { static_cast<void>(takePrefetched({})); }

base::Result<CacheFile> EncryptedFileCacheStore::Load(const CacheOwnerScope& scope) {
  TRY(files_->removeLegacyLearned(scope));
  if (std::optional<CacheFile> prefetched = takePrefetched(scope)) return std::move(*prefetched);
  fs::path path = TRY(files_->filePath(scope, kLearnedCachePurpose, kLearnedCacheSuffix));
  base::ReleaseFreeHeap();  // as for the read ahead
  const Clock::time_point began = Clock::now();
  auto sealed = readPrivateFile(path);
  if (!sealed) return base::Fail(base::Wrap(sealed.error(), "read cache file"));
  if (!sealed->has_value()) return CacheFile{};
  std::string key = TRY(files_->encryptionKey(scope, kLearnedCachePurpose));
  const Clock::time_point read = Clock::now();

  // Opened over its own bytes: the sealed file is as large as the text, and the text is what
  // the entries are decoded from, so the two are never held side by side.
  auto plain = openInPlace(key, **sealed);
  const Clock::time_point opened = Clock::now();
  if (!plain) {
    sealed->reset();
    base::Logf("resolver: cache decrypt failed, discarding private cache: {}", plain.error());
    Discard(path);
    return CacheFile{};
  }
  if (std::optional<CacheFile> record = decodeCurrent(*plain)) {
    LogLargeFile("learned cache file", (*sealed)->size(), began, read, opened, Clock::now());
    return std::move(*record);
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
  // What was read ahead is older than this write.
  static_cast<void>(takePrefetched(scope));
  std::string key = TRY(files_->encryptionKey(scope, kLearnedCachePurpose));
  TRY(files_->removeLegacyLearned(scope));
  fs::path path = TRY(files_->filePath(scope, kLearnedCachePurpose, kLearnedCacheSuffix));
  // Encoded, sealed and written a piece at a time: a learned cache is tens of megabytes, and a
  // whole sealed copy of it would stand beside whatever the engine holds while it is written.
  return atomicWritePrivateFileFrom(path, [&](int fd) -> base::Error {
    sealedStream out = TRY_WRAP(sealedStream::Start(key, fd), "encrypt cache");
    TRY_WRAP(EncodeCacheFileInPieces(record, kCacheFileVersion, kSavePieceBytes,
                                     [&](std::string& piece) { return out.Write(piece); }),
             "marshal cache");
    return out.Finish();
  });
}

}  // namespace ombrel::resolver
