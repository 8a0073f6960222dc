// How learned entries are keyed and which of them local resolution may use at all. A key
// joins its parts with NUL bytes, and parts that could be confused carry a marker ending in a
// colon ("before:", "phrase:", "input-locale:", "response-locale:").
#pragma once

#include <string>
#include <string_view>

#include "engine/records/resolve_result.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::resolver {

struct ContextHashInput;

// The key of a correction: canonical phrase, NUL, "input-policy:", trimmed policy ID.
std::string correctionKey(std::string_view canonical_phrase, std::string_view input_policy_id);

// phrase: canonical; set: the binding-set ID (may be empty).
std::string localizedCacheLookupKey(std::string_view phrase, std::string_view set,
                                    std::string_view speech_locale,
                                    std::string_view response_locale);
// The contextual key up to (not including) its locale parts; the action-only form when the
// canonical previous phrase is empty.
std::string contextualCacheLookupKey(std::string_view phrase, std::string_view set,
                                     std::string_view previous_action,
                                     std::string_view previous_phrase);
std::string localizedContextualCacheLookupKey(std::string_view phrase, std::string_view set,
                                              std::string_view previous_action,
                                              std::string_view previous_phrase,
                                              std::string_view speech_locale,
                                              std::string_view response_locale);

// Contextual: Contextual set or a non-blank BeforeActionID.
bool cacheEntryIsContextual(const CacheEntry& entry);
std::string cacheEntryLookupKey(const CacheEntry& entry);
// The same with the entry's canonical phrase already worked out (an index works it out once).
std::string cacheEntryLookupKey(const CacheEntry& entry, std::string_view canonical_phrase);
// The same key appended to out (a buffer reused from entry to entry).
void appendCacheEntryLookupKey(std::string& out, const CacheEntry& entry, std::string_view canonical_phrase);
// The entry's response locale, its normalised speech locale as fallback.
std::string cacheEntryResponseLocale(const CacheEntry& entry);
bool cacheEntryMatchesLocales(const CacheEntry& entry, std::string_view speech_locale,
                              std::string_view response_locale);
// "" for English and unsupported locales; otherwise the input's fingerprint of that locale.
std::string translationFingerprintForLocale(std::string_view locale, const ContextHashInput& input);
// Entries that may be indexed for local use at time now.
bool cacheEntryLocalIndexable(const CacheEntry& entry, const base::Time& now);
bool cacheEntryLocalIndexable(const CacheEntry& entry, const base::Time& now, std::string_view canonical_phrase);
bool cacheEntryMatchesPreviousContext(const CacheEntry& entry,
                                      const engine::PreviousActionContext* previous);

}  // namespace ombrel::resolver
