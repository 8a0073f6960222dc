// Keeping a loaded cache's prepared form for the next load of its owner. Switching profiles
// forgets one owner's cache and loads another's; switching back would clean and index the same
// file again for the same context, most of an activation's time with a large cache. A file the
// load's preparation left as it was, or made itself from a file already of the load's context
// (not one marked stale as a whole), is a fixed point of that preparation, so while the file (the coordinator's revision), the context, the corrections it
// was filtered by and every expiry it depends on are unchanged, a new preparation would give
// the same file and index: those are put back instead.
#include <algorithm>

#include "engine/resolver/fast_track_resolver_state.h"

namespace ombrel::resolver {
namespace {

constexpr size_t kParkedCaches = 2;

}  // namespace

bool FastTrackResolver::State::correctionsApplyToLocked(const CacheOwnerScope& scope) const {
  return !corrections.empty() && (correctionProfileID.empty() || correctionProfileID == scope.profileID);
}

void FastTrackResolver::State::stampPreparedCacheLocked(
    uint64_t revision, const base::Time& prepared_at,
    std::optional<std::unordered_map<std::string, CorrectionEntry>> filtered_by) {
  preparedStamp.reset();
  if (!cacheFile) return;
  preparedCacheStamp stamp;
  stamp.scope = cacheScope;
  stamp.revision = revision;
  stamp.indexGeneration = cacheIndexGeneration;
  // Cleaning and indexing both keep a starter entry only until it expires; any entry's expiry
  // counts here, which is only more careful.
  for (const CacheEntry& e : cacheFile->Entries) {
    if (e.ExpiresAt.IsZero() || !(e.ExpiresAt > prepared_at)) continue;
    if (stamp.validUntil.IsZero() || e.ExpiresAt < stamp.validUntil) stamp.validUntil = e.ExpiresAt;
  }
  // The index was built a moment after the cleaning: an expiry between the two makes them
  // disagree with what either alone would give again.
  if (!stamp.validUntil.IsZero() && !(base::Time::FromTimePoint(now()) < stamp.validUntil)) return;
  // The corrections of the preparation, not those of now: a list that came since filtered
  // nothing of this file, so a later load with it must prepare the file again.
  stamp.correctionsApplied = filtered_by.has_value();
  if (filtered_by) stamp.corrections = std::move(*filtered_by);
  preparedStamp = std::move(stamp);
}

void FastTrackResolver::State::parkPreparedCacheLocked() {
  std::optional<preparedCacheStamp> stamp = std::move(preparedStamp);
  preparedStamp.reset();
  if (!stamp || !cacheFile || stamp->indexGeneration != cacheIndexGeneration ||
      !(stamp->scope == cacheScope)) {
    return;
  }
  std::erase_if(parkedCaches, [&](const parkedPreparedCache& p) { return p.stamp.scope == cacheScope; });
  if (parkedCaches.size() >= kParkedCaches) parkedCaches.erase(parkedCaches.begin());
  parkedPreparedCache& parked = parkedCaches.emplace_back();
  parked.stamp = std::move(*stamp);
  parked.input = hashInput;
  parked.file = std::move(cacheFile);
  parked.index = std::move(cacheIndex);
  parked.entries = std::move(cacheEntries);
  parked.keywordForms = std::move(cacheKeywordForms);
  parked.keywordIndex = std::move(cacheKeywordIndex);
  parked.entryKeys = std::move(cacheEntryKeys);
  parked.entryListed = std::move(cacheEntryListed);
}

uint64_t FastTrackResolver::State::reinstallPreparedCache(const CacheOwnerScope& scope,
                                                      const ContextHashInput& input, uint64_t epoch) {
  // Declared before the lock: a parked cache that no longer holds is freed after its release.
  std::optional<parkedPreparedCache> parked;
  std::unique_lock lock(mu);
  auto it = std::find_if(parkedCaches.begin(), parkedCaches.end(),
                         [&](const parkedPreparedCache& p) { return p.stamp.scope == scope; });
  if (it == parkedCaches.end() || cacheLoadEpoch != epoch) return 0;
  parked = std::move(*it);
  parkedCaches.erase(it);
  const preparedCacheStamp& stamp = parked->stamp;
  if (!(parked->input == input)) return 0;
  if (!stamp.validUntil.IsZero() && !(base::Time::FromTimePoint(now()) < stamp.validUntil)) return 0;
  const bool applied = correctionsApplyToLocked(scope);
  if (applied != stamp.correctionsApplied || (applied && corrections != stamp.corrections)) return 0;
  const uint64_t revision = stamp.revision;
  const bool installed = cacheWrites->whileAtRevision(scope, revision, [&] {
    profileID = scope.profileID;
    cacheScope = scope;
    hashInput = std::move(parked->input);
    cacheFile = std::move(parked->file);
    cacheIndex = std::move(parked->index);
    cacheEntries = std::move(parked->entries);
    cacheKeywordForms = std::move(parked->keywordForms);
    cacheKeywordIndex = std::move(parked->keywordIndex);
    cacheEntryKeys = std::move(parked->entryKeys);
    cacheEntryListed = std::move(parked->entryListed);
    cacheListedEntryIDs.reset();
    ++cacheIndexGeneration;
    preparedStamp = std::move(parked->stamp);
    preparedStamp->indexGeneration = cacheIndexGeneration;
  });
  return installed ? revision : 0;
}

}  // namespace ombrel::resolver
