// The loaded cache's exact-match index and candidate list, and the lookups on them.
#include <algorithm>
#include <mutex>

#include "engine/commandtext/command_text.h"
#include "base/text/trim.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/learned/cache_lookup_keys.h"
#include "engine/resolver/fast_track_resolver_state.h"
#include "engine/resolver/cachefile/parallel_chunks.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

// How many different forms one index thread shares blocks for; past that a form is made alone.
constexpr size_t kSharedForms = 4096;

// A keyword as the proximity scorer compares it: trimmed and lower-cased. A plain ASCII keyword
// with nothing to trim or lower is its own form; any other is made in scratch.
std::string_view KeywordForm(std::string_view keyword, std::string& scratch) {
  auto edge = [](char c) { return c > ' ' && c < 0x7f; };
  const bool plain = !keyword.empty() && edge(keyword.front()) && edge(keyword.back()) &&
                     std::none_of(keyword.begin(), keyword.end(), [](char c) {
                       return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z');
                     });
  if (plain) return keyword;
  scratch = base::TrimLower(keyword);
  return scratch;
}

}  // namespace

std::string FastTrackResolver::State::resolveActiveBindingSetID(const std::string& requested) const {
  std::string_view set = base::TrimUnicodeSpace(requested);
  if (!set.empty()) return std::string(set);
  return std::string(base::TrimUnicodeSpace(hashInput.ActiveSetID));
}

bool FastTrackResolver::State::cacheEntryMatchesTranslationFingerprint(const CacheEntry& entry) const {
  // Loaded entries hold normalised locales; English ones expect no fingerprint at all.
  if (entry.SpeechLocale == kEnglishLocale) {
    return entry.TranslationFingerprint.empty() || base::TrimUnicodeSpace(entry.TranslationFingerprint).empty();
  }
  return base::TrimUnicodeSpace(entry.TranslationFingerprint) ==
         translationFingerprintForLocale(cacheSpeechLocale(entry.SpeechLocale), hashInput);
}

bool FastTrackResolver::State::cacheEntryMatchesPolicy(const CacheEntry& entry) const {
  if (inputPolicyID.empty() || outputPolicyID.empty()) return false;
  // The resolver's IDs are trimmed: a stored ID equal to one of them needs no trimming.
  auto same = [](std::string_view stored, const std::string& current) {
    return stored == current || base::TrimUnicodeSpace(stored) == current;
  };
  return same(entry.InputPolicyID, inputPolicyID) && same(entry.OutputPolicyID, outputPolicyID) &&
         (producerPolicyIDs.contains(entry.ProducerPolicyID) ||
          producerPolicyIDs.contains(base::TrimUnicodeSpace(entry.ProducerPolicyID)));
}

bool FastTrackResolver::State::cacheEntryMatchesResolverLocales(const CacheEntry& entry) const {
  // The resolver's locales are normalised and normalising is idempotent, so an entry that
  // holds exactly those texts matches without normalising them again.
  if (!speechLocale.empty() && entry.SpeechLocale == speechLocale &&
      entry.ResponseLocale == (responseLocale.empty() ? speechLocale : responseLocale)) {
    return true;
  }
  return cacheEntryMatchesLocales(entry, speechLocale, responseLocale);
}

const CacheEntry* FastTrackResolver::State::usableIndexed(const std::string& key) {
  const size_t* at = cacheIndex.find(key);
  if (!at) return nullptr;
  const CacheEntry& e = cacheFile->Entries[*at];
  if (!cacheEntryLocalIndexable(e, base::Time::FromTimePoint(now())) ||
      !cacheEntryMatchesPolicy(e) || !cacheEntryMatchesTranslationFingerprint(e)) {
    return nullptr;
  }
  return &e;
}

const CacheEntry* FastTrackResolver::State::lookupCacheEntry(const std::string& canonical,
                                                             const std::string& binding_set) {
  std::string set = resolveActiveBindingSetID(binding_set);
  if (!set.empty()) {
    if (const CacheEntry* e =
            usableIndexed(localizedCacheLookupKey(canonical, set, speechLocale, responseLocale))) {
      return e;
    }
  }
  return usableIndexed(localizedCacheLookupKey(canonical, "", speechLocale, responseLocale));
}

const CacheEntry* FastTrackResolver::State::lookupContextualCacheEntry(
    const std::string& canonical, const std::string& binding_set,
    const std::string& previous_action, const std::string& previous_phrase) {
  std::string action(base::TrimUnicodeSpace(previous_action));
  if (action.empty()) return nullptr;
  std::string previous = commandtext::Canonical(previous_phrase);
  std::string set = resolveActiveBindingSetID(binding_set);
  if (!set.empty()) {
    if (const CacheEntry* e = lookupContextualCacheEntryInSet(canonical, set, action, previous)) {
      return e;
    }
  }
  return lookupContextualCacheEntryInSet(canonical, "", action, previous);
}

const CacheEntry* FastTrackResolver::State::lookupContextualCacheEntryInSet(
    const std::string& canonical, const std::string& set, const std::string& previous_action,
    const std::string& previous_canonical) {
  if (!previous_canonical.empty()) {
    if (const CacheEntry* e = usableIndexed(localizedContextualCacheLookupKey(
            canonical, set, previous_action, previous_canonical, speechLocale, responseLocale))) {
      return e;
    }
  }
  return usableIndexed(localizedContextualCacheLookupKey(canonical, set, previous_action, "",
                                                         speechLocale, responseLocale));
}

void FastTrackResolver::State::rebuildCacheIndexLocked(std::vector<base::SharedText>* phrases) {
  ++cacheIndexGeneration;
  cacheIndex.clear();
  cacheEntries.clear();
  cacheKeywordForms.clear();
  cacheKeywordIndex.clear();
  cacheEntryKeys.clear();
  if (!cacheFile) return;
  if (!corrections.empty() && (correctionProfileID.empty() || correctionProfileID == profileID)) {
    if (filterLoadedCacheForCorrectionsLocked()) phrases = nullptr;  // of other entries now
  }
  if (phrases && phrases->size() != cacheFile->Entries.size()) phrases = nullptr;
  const std::vector<CacheEntry>& entries = cacheFile->Entries;
  cacheKeywordForms.reserve(entries.size(), [&](size_t at) { return entries[at].Keywords.size(); });
  cacheEntryKeys.resize(cacheFile->Entries.size());
  const base::Time t = base::Time::FromTimePoint(now());
  // Each entry's key and keyword forms read the entry alone, so they are made side by side;
  // the index itself is filled in file order (a later entry of the same key wins).
  std::vector<char> usable(entries.size(), 0);
  ForEachChunk(entries.size(), ChunkThreads(entries.size()), [&](size_t begin, size_t end) {
    // The keys and forms are laid one after another in shared buffers, each key made in one
    // reused text; a repeated form shares one block.
    base::SharedTextArena arena;
    base::SharedTextTable forms;
    std::string key, scratch;
    for (size_t at = begin; at < end; ++at) {
      const CacheEntry& e = entries[at];
      // Taken from the cleaning, and freed here, side by side, once used.
      const base::SharedText taken = phrases ? std::move((*phrases)[at]) : base::SharedText{};
      const std::string made = phrases ? std::string() : commandtext::Canonical(e.Phrase);
      const std::string_view phrase = phrases ? taken.view() : std::string_view(made);
      if (!cacheEntryLocalIndexable(e, t, phrase) || !cacheEntryMatchesTranslationFingerprint(e) ||
          !cacheEntryCompositeForAuthority(&e, hashInput).usable) {
        continue;
      }
      usable[at] = 1;
      key.clear();
      appendCacheEntryLookupKey(key, e, phrase);
      cacheEntryKeys[at] = arena.Make(key);
      cacheKeywordForms.fill(at, e.Keywords, [&](std::string_view k) {
        return forms.Intern(KeywordForm(k, scratch), arena, kSharedForms);
      });
    }
  });
  for (size_t at = 0; at < entries.size(); ++at) {
    if (usable[at]) cacheEntries.push_back(at);
  }
  auto fillExact = [this] {
    cacheIndex.fill(cacheEntries, cacheEntryKeys, ChunkThreads(cacheEntries.size()));
  };
  if (ChunkThreads(cacheEntries.size()) == 1) {
    fillExact();
    rebuildKeywordIndexLocked();
    return;
  }
  // The exact-match index and the keyword index read the same list and nothing of each other:
  // the two are filled side by side.
  std::jthread exact = base::JThread("Resolver", fillExact);
  rebuildKeywordIndexLocked();
}

void FastTrackResolver::State::rebuildKeywordIndexLocked() {
  cacheKeywordIndex.clear();
  cacheEntryListed.assign(cacheFile ? cacheFile->Entries.size() : 0, false);
  cacheListedEntryIDs.reset();
  // The forms are counted and each entry's pair picked side by side; the pairs are filed in
  // order.
  const size_t n = cacheEntries.size();
  const size_t threads = ChunkThreads(n);
  KeywordFormCounts counts;
  std::mutex merging;
  ForEachChunk(n, threads, [&](size_t begin, size_t end) {
    KeywordFormCounts part;
    for (size_t rank = begin; rank < end; ++rank) part.count(cacheKeywordForms.of(cacheEntries[rank]));
    std::lock_guard lock(merging);
    counts.merge(part);
  });
  std::vector<std::pair<std::string_view, std::string_view>> pairs(n);
  ForEachChunk(n, threads, [&](size_t begin, size_t end) {
    for (size_t rank = begin; rank < end; ++rank) {
      pairs[rank] = KeywordCandidateIndex::rarestPair(cacheKeywordForms.of(cacheEntries[rank]), counts);
    }
  });
  for (size_t rank = 0; rank < n; ++rank) {
    if (!cacheKeywordForms.of(cacheEntries[rank]).empty()) {
      cacheKeywordIndex.add(pairs[rank].first, pairs[rank].second, rank);
    }
    if (cacheEntries[rank] < cacheEntryListed.size()) cacheEntryListed[cacheEntries[rank]] = true;
  }
}

bool FastTrackResolver::State::cacheEntryListedLocked(const CacheEntry& entry) const {
  if (!cacheFile || cacheFile->Entries.empty()) return false;
  const CacheEntry* first = cacheFile->Entries.data();
  if (&entry < first || &entry >= first + cacheFile->Entries.size()) return false;
  const auto at = static_cast<size_t>(&entry - first);
  return at < cacheEntryListed.size() && cacheEntryListed[at];
}

size_t FastTrackResolver::State::listedEntriesWithIDLocked(std::string_view id) {
  if (!cacheListedEntryIDs) {
    cacheListedEntryIDs.emplace();
    if (cacheFile) {
      for (size_t at : cacheEntries) {
        ++(*cacheListedEntryIDs)[std::string(base::TrimUnicodeSpace(cacheFile->Entries[at].EntryID))];
      }
    }
  }
  auto it = cacheListedEntryIDs->find(std::string(id));
  return it == cacheListedEntryIDs->end() ? 0 : it->second;
}

void FastTrackResolver::State::setCacheEntryIndexLocked(const std::string& key, size_t position) {
  ++cacheIndexGeneration;
  const CacheEntry& e = cacheFile->Entries[position];
  cacheEntryKeys.resize(cacheFile->Entries.size());
  cacheKeywordForms.resize(cacheFile->Entries.size());
  cacheEntryKeys[position] = key;
  std::vector<base::SharedText> forms;
  forms.reserve(e.Keywords.size());
  std::string scratch;
  for (std::string_view k : e.Keywords) forms.emplace_back(KeywordForm(k, scratch));
  cacheKeywordForms.assign(position, std::move(forms));

  auto listed = std::find_if(cacheEntries.begin(), cacheEntries.end(),
                             [&](size_t at) { return cacheEntryKeys[at] == key; });
  if (cacheEntryLocalIndexable(e, base::Time::FromTimePoint(now())) &&
      cacheEntryMatchesTranslationFingerprint(e) &&
      cacheEntryCompositeForAuthority(&e, hashInput).usable) {
    cacheIndex.insert_or_assign(cacheEntryKeys[position], position);
    if (listed != cacheEntries.end()) {
      *listed = position;
    } else {
      cacheEntries.push_back(position);
    }
  } else {
    cacheIndex.erase(key);
    if (listed != cacheEntries.end()) cacheEntries.erase(listed);
  }
  rebuildKeywordIndexLocked();
}

}  // namespace ombrel::resolver
