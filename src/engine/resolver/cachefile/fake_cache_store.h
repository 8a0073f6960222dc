// A CacheStore for tests: keeps each owner's record as the JSON the real store would seal, so
// whatever a test saves goes through the file format. Failures and hooks are set up before use.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/resolver/cachefile/cache_write_coordinator.h"

namespace ombrel::resolver {

class FakeCacheStore : public CacheStore {
 public:
  base::Result<CacheFile> Load(const CacheOwnerScope& scope) override;
  base::Error Save(const CacheOwnerScope& scope, const CacheFile& record) override;

  // Puts a record in place as if a file held it (no hook runs, no save is counted).
  void Put(const CacheOwnerScope& scope, const CacheFile& record);
  // What the owner's "file" holds, decoded; none when nothing was saved or put.
  std::optional<CacheFile> Get(const CacheOwnerScope& scope) const;

  // Each later Load / Save fails with this error (none: succeed).
  void SetLoadError(base::Error err);
  void SetSaveError(base::Error err);

  int loads() const;
  int saves() const;
  // The entry counts of the saved records, in the order the saves happened.
  std::vector<size_t> savedEntryCounts() const;

  // Run at the start of every Load / Save, without the fake's lock (so a test can hold an
  // owner inside the store). Set them before the store is shared.
  std::function<void(const CacheOwnerScope&)> onLoad;
  std::function<void(const CacheOwnerScope&)> onSave;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  base::Error load_error_;
  base::Error save_error_;
  int loads_ = 0;
  int saves_ = 0;
  std::vector<size_t> saved_entry_counts_;
};

}  // namespace ombrel::resolver
