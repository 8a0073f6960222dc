#include "engine/resolver/cachefile/fake_cache_store.h"

namespace ombrel::resolver {

base::Result<CacheFile> FakeCacheStore::Load(const CacheOwnerScope& scope) {
  if (onLoad) onLoad(scope);
  std::lock_guard lock(mu_);
  ++loads_;
  if (load_error_) return base::Fail(load_error_);
  auto it = files_.find(scope.mapKey());
  if (it == files_.end()) return CacheFile{};
  return DecodeCacheFile(it->second);
}

base::Error FakeCacheStore::Save(const CacheOwnerScope& scope, const CacheFile& record) {
  if (onSave) onSave(scope);
  std::lock_guard lock(mu_);
  ++saves_;
  if (save_error_) return save_error_;
  auto bytes = EncodeCacheFileAs(record, kCacheFileVersion, {});
  if (!bytes) return base::Wrap(bytes.error(), "marshal cache");
  files_[scope.mapKey()] = std::move(*bytes);
  saved_entry_counts_.push_back(record.Entries.size());
  return {};
}

void FakeCacheStore::Put(const CacheOwnerScope& scope, const CacheFile& record) {
  std::lock_guard lock(mu_);
  files_[scope.mapKey()] = EncodeCacheFile(record).value();
}

std::optional<CacheFile> FakeCacheStore::Get(const CacheOwnerScope& scope) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(scope.mapKey());
  if (it == files_.end()) return std::nullopt;
  return DecodeCacheFile(it->second).value();
}

void FakeCacheStore::SetLoadError(base::Error err) {
  std::lock_guard lock(mu_);
  load_error_ = std::move(err);
}

void FakeCacheStore::SetSaveError(base::Error err) {
  std::lock_guard lock(mu_);
  save_error_ = std::move(err);
}

int FakeCacheStore::loads() const {
  std::lock_guard lock(mu_);
  return loads_;
}

int FakeCacheStore::saves() const {
  std::lock_guard lock(mu_);
  return saves_;
}

std::vector<size_t> FakeCacheStore::savedEntryCounts() const {
  std::lock_guard lock(mu_);
  return saved_entry_counts_;
}

}  // namespace ombrel::resolver
