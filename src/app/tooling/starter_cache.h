// Starter entries in an owner's learned-command cache: where the file is read and changed
// (the resolver's staged writes when it has them, else the cache store), the mutation that
// replaces a profile's provisional starter entries, and the reuse of a stored generation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/tooling/starter_request.h"
#include "app/tooling/starter_response.h"
#include "base/errors/error.h"
#include "base/time/time.h"
#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/cachefile/cache_write_coordinator.h"

namespace ombrel::resolver {
class FastTrackResolver;
}

namespace ombrel::app {

// One owner's cache file, read and changed as a whole.
class StarterCacheAccess {
 public:
  virtual ~StarterCacheAccess() = default;
  // The owner's file; an empty file when there is none.
  virtual base::Result<resolver::CacheFile> Read(const resolver::CacheOwnerScope& scope) = 0;
  // Applies mutation to the latest file and persists it only when the mutation succeeds.
  virtual base::Error Mutate(const resolver::CacheOwnerScope& scope,
                             const std::function<base::Error(resolver::CacheFile*)>& mutation) = 0;
  // True when the changes go through the resolver's staged writes (the resolver then already
  // holds the new file).
  virtual bool Staged() const = 0;
};

// Through the resolver's staged writes when it has them, else the store; with neither, reads
// give an empty file and changes fail with "cache store not available".
std::shared_ptr<StarterCacheAccess> NewStarterCacheAccess(
    std::shared_ptr<resolver::FastTrackResolver> resolver,
    std::shared_ptr<resolver::CacheStore> store);

// The catalogue locale of the entry's response locale (its speech locale when blank).
std::string starterEntryResponseLocale(const resolver::CacheEntry& entry);
std::string starterEntrySpeechLocale(const resolver::CacheEntry& entry);

bool starterEntryMatchesRequest(const std::string& profileID, base::Time now,
                                const resolver::CacheEntry& entry,
                                const starterAPIRequest& request);

// The result a validated answer gives before storing.
StarterGenerationResult starterResultFromValidated(const validatedStarterResponse& validated);

// The storing mutation: drops new entries whose phrase collides with other entries of the
// same locales (counted as "phrase_collision"), replaces the profile's provisional starter
// entries with the kept ones and replaces the generation record; result is updated to what
// was stored. "starter cache unavailable" without a file, "starter generation produced no
// valid entries" when nothing is kept.
base::Error applyStarterEntriesToFile(resolver::CacheFile* file, const std::string& profileID,
                                      const validatedStarterResponse& validated,
                                      const starterAPIRequest& request,
                                      StarterGenerationResult& result);

// What a file offers for reuse, before the fenced re-check: none unless its generation record
// still describes the request (and policy) and some entries match it. producerAllowed tests
// the record's producer against the policy; expiredWithoutHit is called when the record
// expired and no matching entry was ever used.
std::optional<StarterGenerationResult> reusableStarterResultFromFile(
    const resolver::CacheFile& file, const std::string& profileID, base::Time now,
    const starterAPIRequest& request, const std::function<bool(const std::string&)>& producerAllowed,
    const std::function<void()>& expiredWithoutHit);

}  // namespace ombrel::app
