// The resolve-policy snapshots the gateway hands out, kept per owner in one sealed ".omp" file
// under a key that names the request each answers. Entries are never removed; a save replaces
// only the entry of its own key.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/time/time.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/resolver/sealed/scoped_cache_files.h"

namespace ombrel::resolver {

struct PolicySnapshotCacheEntry {
  gateway::ResolvePolicySnapshot Snapshot;
  base::Time FetchedAt;
};
using PolicySnapshotMap = std::map<std::string, PolicySnapshotCacheEntry>;

// The opened file's JSON: "version" 2 and the snapshots by key; anything else is "invalid
// policy snapshot cache".
base::Result<PolicySnapshotMap> decodePolicySnapshotFile(std::string_view plaintext);

// The four parts trimmed and joined with NUL characters (three of them, also around empty
// parts): the request's cache identity, the speech locale, the response locale, the
// input-context ID.
std::string PolicySnapshotKey(std::string_view cache_identity, std::string_view speech_locale,
                              std::string_view response_locale, std::string_view input_context_id);

class PolicySnapshotStore {
 public:
  explicit PolicySnapshotStore(std::shared_ptr<scopedCacheFiles> files);

  // None without error when nothing is stored under the key. A file that does not open makes
  // every load fail until the next save replaces it.
  base::Result<std::optional<PolicySnapshotCacheEntry>> Load(const CacheOwnerScope& scope,
                                                             std::string_view key);
  // Read-modify-write of the owner's file; saves of one store are serialised so that two at
  // once never lose an entry.
  base::Error Save(const CacheOwnerScope& scope, std::string_view key,
                   const gateway::ResolvePolicySnapshot& snapshot, const base::Time& fetched_at);

 private:
  std::shared_ptr<scopedCacheFiles> files_;
  std::mutex saveMu_;
};

}  // namespace ombrel::resolver
