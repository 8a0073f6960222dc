// CacheService: the UI's view of one profile's learned-phrase cache for the signed-in account
// (list, starter status, statistics, edit, delete, clear, cloud rebuild). Every read is checked
// against the authority captured when it started, and every change runs inside that
// authority's mutateIfCurrent, so nothing is shown or changed for an account that is no
// longer the signed-in one. The service keeps no state between calls beyond its collaborators,
// which the voice engine service sets at every engine start (Wire).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/cache_authority.h"
#include "base/time/clock.h"
#include "engine/json/json_fwd.h"
#include "engine/resolver/cachefile/cache_rebuilder.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {

struct StarterCacheStatus {
  int64_t Count = 0;      // "count"
  std::string ExpiresAt;  // "expiresAt": RFC 3339 whole seconds, empty when none
};

struct CacheStats {
  int64_t EntryCount = 0;   // "entryCount"
  std::string ContextHash;  // "contextHash"
  bool Stale = false;       // "stale"
  std::string LastRebuild;  // "lastRebuild", left out when empty
};

void WriteJson(base::JsonWriter& w, const StarterCacheStatus& v);
void WriteJson(base::JsonWriter& w, const CacheStats& v);

class CacheService {
 public:
  // clock: the edit time of entries; SystemClock() when null.
  explicit CacheService(std::shared_ptr<CommandAccount> account, base::Clock* clock = nullptr);

  void Wire(std::shared_ptr<resolver::FastTrackResolver> resolver,
            std::shared_ptr<resolver::CacheRebuilder> rebuilder,
            std::shared_ptr<resolver::CacheStore> store);
  void SetGuidedCommandDisarmer(std::function<void(const std::string& reason)> disarm);

  base::Result<StarterCacheStatus> GetStarterCacheStatus(const std::string& profile_id,
                                                         const std::string& binding_set_id);
  base::Result<std::vector<resolver::CacheEntry>> GetCacheEntries(const std::string& profile_id);
  base::Error DeleteCacheEntry(const std::string& profile_id, const std::string& phrase);
  base::Error DeleteCacheEntryByKey(const std::string& profile_id,
                                    const resolver::CacheEntry& target);
  base::Error UpdateCacheEntry(const std::string& profile_id, const std::string& original_phrase,
                               const resolver::CacheEntry& edited);
  base::Error ClearCache(const std::string& profile_id);
  base::Error RebuildCache(const std::string& profile_id);
  base::Result<CacheStats> GetCacheStats(const std::string& profile_id);
  resolver::RebuildStatus GetRebuildStatus(const std::string& profile_id);

 private:
  struct Wiring {
    std::shared_ptr<resolver::FastTrackResolver> resolver;
    std::shared_ptr<resolver::CacheRebuilder> rebuilder;
    std::shared_ptr<resolver::CacheStore> store;
    bool coordinated() const { return resolver && resolver->CacheWrites(); }
  };
  Wiring wiring();
  base::Result<resolver::CacheFile> loadCache(const Wiring& w, const resolver::CacheOwnerScope& s);
  base::Error mutateCache(const Wiring& w, const resolver::CacheOwnerScope& s,
                          const std::function<base::Error(resolver::CacheFile&)>& mutation);

  std::shared_ptr<CommandAccount> account_;
  base::Clock& clock_;
  std::mutex mu_;  // guards the collaborators only
  Wiring wiring_;
  std::function<void(const std::string&)> disarm_;
};

// The entry terms the edits match by (exposed for tests).
bool cacheEntryIsContextual(const resolver::CacheEntry& e);
std::string normaliseCacheBeforePhrase(std::string_view phrase);
bool cacheEntryContextMatches(const resolver::CacheEntry& a, const resolver::CacheEntry& b);
bool cacheEntriesShareContext(const resolver::CacheEntry& a, const resolver::CacheEntry& b);
bool cacheEntryMatchesTarget(const resolver::CacheEntry& e, const resolver::CacheEntry& t);
bool cacheEntryMatchesUpdateTarget(const resolver::CacheEntry& e, const resolver::CacheEntry& t,
                                   std::string_view original_phrase);

}  // namespace ombrel::app
