// What a freshly loaded cache file goes through before it is used: clean-up of entries that
// can never be used, and revalidation against the current bindings, composites and action
// translations.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/text/shared_text.h"

#include "base/time/time.h"
#include "engine/records/composite_definition.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::resolver {

struct ContextHashInput;

// Drops entries with an empty canonical phrase, a duration that contradicts their phrase, an
// invalid starter context or an unsupported locale; normalises locales, re-points learned
// aliases at their primary phrase and refreshes duration templates. Sets *changed when it
// dropped or changed any entry (it is left alone otherwise). With phrases, leaves there the
// canonical phrase of each kept entry, in order, for the index to take rather than make again.
std::vector<CacheEntry> cleanLoadedCacheEntries(std::vector<CacheEntry> entries,
                                                const base::Time& now,
                                                const ContextHashInput& input,
                                                bool* changed = nullptr,
                                                std::vector<base::SharedText>* phrases = nullptr);
// The same with the entries split among `threads` threads (ChunkThreads above).
std::vector<CacheEntry> cleanLoadedCacheEntries(std::vector<CacheEntry> entries,
                                                const base::Time& now,
                                                const ContextHashInput& input, size_t threads,
                                                bool* changed = nullptr,
                                                std::vector<base::SharedText>* phrases = nullptr);
// A provisional starter-generated entry made for exactly this context and not yet expired.
bool starterEntryValidForContext(const CacheEntry* entry, const base::Time& now,
                                 const ContextHashInput& input);

bool cacheEntryRequiresBoundAction(const CacheEntry& entry);
// Each returns whether some entry became stale. Each reads and marks one entry at a time, so a
// list may be revalidated in parts, side by side.
bool revalidateCacheEntriesForActiveBindings(
    std::span<CacheEntry> entries, const std::string& active_set,
    const std::set<std::string>& available,
    const std::map<std::string, engine::CompositeDefinition>& composites);
bool revalidateCacheEntriesForComposites(std::span<CacheEntry> entries,
                                         const ContextHashInput& input);
bool revalidateCacheEntriesForTranslations(std::span<CacheEntry> entries,
                                           const ContextHashInput& input);

}  // namespace ombrel::resolver
