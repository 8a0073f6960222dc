#include "engine/resolver/cachefile/cache_entry_cleaning.h"

#include <algorithm>
#include <functional>

#include "base/text/trim.h"
#include "engine/commandtext/command_text.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/learned/cache_lookup_keys.h"
#include "engine/resolver/learned/cache_place_table.h"
#include "engine/resolver/learned/composite_actions.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/learned/duration_template.h"
#include "engine/resolver/cachefile/parallel_chunks.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

bool SourceIs(const CacheEntry& e, std::string_view source) {
  return base::EqualFoldSimple(base::TrimUnicodeSpace(e.Source), source);
}

// An alias group's key: its canonical phrase in one speech locale. Its parts are views of the
// cleaning's own texts, so that no key is built for each entry.
struct AliasKey {
  std::string_view group, speech;
  friend bool operator==(const AliasKey&, const AliasKey&) = default;
};
struct AliasKeyHash {
  size_t operator()(const AliasKey& k) const noexcept {
    const size_t h = std::hash<std::string_view>{}(k.group);
    return h ^ (std::hash<std::string_view>{}(k.speech) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};

// Entries of the active binding set, or of none.
bool InScope(const CacheEntry& e, std::string_view active_set) {
  std::string_view set = base::TrimUnicodeSpace(e.BindingSetID);
  return set.empty() || set == base::TrimUnicodeSpace(active_set);
}

bool IsComposite(const CacheEntry& e,
                 const std::map<std::string, engine::CompositeDefinition>& composites,
                 bool require_actions) {
  if (e.Composite) return true;
  auto it = composites.find(std::string(base::TrimUnicodeSpace(e.Action)));
  if (it != composites.end() && (!require_actions || !it->second.Actions.empty())) return true;
  return base::EqualFoldSimple(base::TrimUnicodeSpace(e.ActionType), "composite_action");
}

}  // namespace

bool starterEntryValidForContext(const CacheEntry* e, const base::Time& now,
                                 const ContextHashInput& input) {
  if (!e || !SourceIs(*e, "starter_generated") ||
      !base::EqualFoldSimple(base::TrimUnicodeSpace(e->PromotionState), "provisional")) {
    return false;
  }
  if (base::TrimUnicodeSpace(e->EntryID).empty() || e->ExpiresAt.IsZero() || !(e->ExpiresAt > now) ||
      base::TrimUnicodeSpace(e->GenerationVersion) != "starter-generation-v2") {
    return false;
  }
  if (base::TrimUnicodeSpace(e->PromptVersion) != "starter-prompt-v3") return false;
  if (base::TrimUnicodeSpace(e->ProfileID) != base::TrimUnicodeSpace(input.ProfileID) ||
      base::TrimUnicodeSpace(e->SemanticGameFingerprint) != base::TrimUnicodeSpace(input.SemanticGameFingerprint) ||
      base::TrimUnicodeSpace(e->ActionSchemaFingerprint) != base::TrimUnicodeSpace(input.ActionSchemaFingerprint)) {
    return false;
  }
  if (base::TrimUnicodeSpace(e->TranslationFingerprint) !=
      translationFingerprintForLocale(cacheSpeechLocale(e->SpeechLocale), input)) {
    return false;
  }
  return base::TrimUnicodeSpace(e->BindingScopeFingerprint) == base::TrimUnicodeSpace(input.BindingScopeFingerprint);
}

std::vector<CacheEntry> cleanLoadedCacheEntries(std::vector<CacheEntry> entries,
                                                const base::Time& now,
                                                const ContextHashInput& input, bool* changed,
                                                std::vector<base::SharedText>* phrases) {
  const size_t threads = ChunkThreads(entries.size());
  return cleanLoadedCacheEntries(std::move(entries), now, input, threads, changed, phrases);
}

std::vector<CacheEntry> cleanLoadedCacheEntries(std::vector<CacheEntry> entries,
                                                const base::Time& now,
                                                const ContextHashInput& input, size_t threads,
                                                bool* changed, std::vector<base::SharedText>* phrases) {
  // What each entry's fate and new texts depend on, worked out side by side: all of it reads
  // the entry alone.
  struct Cleaned {
    base::SharedText phrase;               // canonical, made in the chunk's arena
    std::string speech, response;          // locales
    std::string otherGroup;  // a learned entry's canonical alias group, when not its phrase
    AliasKey alias;          // a learned entry's alias group key, of phrase or otherGroup
    size_t hash = 0;         // of alias
    bool learned = false, primary = false, grouped = false, dropped = false, changed = false;
  };
  std::vector<Cleaned> cleaned = SizedFaultedSideBySide<Cleaned>(entries.size(), threads);
  ForEachChunk(entries.size(), threads, [&](size_t begin, size_t end) {
    // The canonical phrases are laid one after another in shared buffers: they go on to be
    // the entries' alias groups and the index's phrases, and are freed on other threads.
    // Each is made in one reused text first.
    base::SharedTextArena arena;
    std::string canonical;
    for (size_t i = begin; i < end; ++i) {
      const CacheEntry& e = entries[i];
      Cleaned& c = cleaned[i];
      commandtext::CanonicalInto(e.Phrase, canonical);
      c.phrase = arena.Make(canonical);
      c.learned = SourceIs(e, "learned");
      c.speech = cacheSpeechLocale(e.SpeechLocale);
      if (c.learned) {
        // A primary names its own phrase, whose canonical form is made already. The key views
        // the texts of c, which stay in place until the primaries' map is gone.
        if (e.AliasGroup != e.Phrase) c.otherGroup = commandtext::Canonical(e.AliasGroup);
        const std::string_view group = e.AliasGroup == e.Phrase ? c.phrase.view() : std::string_view(c.otherGroup);
        c.grouped = !group.empty();
        c.primary = base::EqualFoldSimple(base::TrimUnicodeSpace(e.EntryKind), "primary");
        c.alias = AliasKey{group, c.speech};
        c.hash = AliasKeyHash{}(c.alias);
      }
      c.dropped = c.phrase.empty() || CacheDurationIntentConflicts(e.Phrase, e.DurationMs) ||
                  (SourceIs(e, "starter_generated") && !starterEntryValidForContext(&e, now, input));
      if (c.dropped) continue;
      c.response = cacheEntryResponseLocale(e);
      c.dropped = c.speech.empty() || c.response.empty();
    }
  });

  // Every learned primary, dropped or not, names its alias group's phrase; the last one wins.
  // The keys are the entries' own, made and hashed side by side above: the table holds their
  // places alone, filled in list order on this thread (a map's node for each key, on threads
  // that share the allocator's arenas, took longer than the rest of the cleaning).
  CachePlaceTable<> primaries;
  primaries.reset(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Cleaned& c = cleaned[i];
    if (!c.primary || !c.grouped || c.phrase.empty() || c.speech.empty()) continue;
    primaries.insert_or_assign(c.hash, i, [&](size_t at) { return cleaned[at].alias == c.alias; });
  }

  // Other entries' canonical phrases and locales are read here (the map's keys view them), so
  // they stay as they are until it is gone.
  ForEachChunk(entries.size(), threads, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Cleaned& c = cleaned[i];
      if (c.dropped) continue;
      CacheEntry& e = entries[i];
      if (c.learned) {
        const size_t* primary =
            primaries.find(c.hash, [&](size_t at) { return cleaned[at].alias == c.alias; });
        if (primary && e.AliasGroup != cleaned[*primary].phrase) {
          e.AliasGroup = cleaned[*primary].phrase;
          c.changed = true;
        }
      }
      if (e.SpeechLocale != c.speech) {
        e.SpeechLocale = c.speech;
        c.changed = true;
      }
      if (e.ResponseLocale != c.response) {
        e.ResponseLocale = c.response;
        c.changed = true;
      }
      if (updateEntryDurationTemplate(&e)) c.changed = true;
    }
  });

  // Kept entries move forward in place: a second vector would hold every entry twice at the
  // load's peak.
  size_t kept = 0;
  if (phrases) {
    phrases->clear();
    phrases->reserve(entries.size());
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (changed && (cleaned[i].dropped || cleaned[i].changed)) *changed = true;
    if (cleaned[i].dropped) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    if (phrases) phrases->push_back(std::move(cleaned[i].phrase));
    ++kept;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  // The working texts are freed side by side too.
  primaries.clear();
  ForEachChunk(cleaned.size(), threads, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) cleaned[i] = Cleaned{};
  });
  return entries;
}

bool cacheEntryRequiresBoundAction(const CacheEntry& e) {
  return base::TrimLower(e.ActionType) == "single_action" || base::TrimLower(e.Source) == "starter_generated" ||
         base::TrimUnicodeSpace(e.Action).find('.') != std::string_view::npos;
}

bool revalidateCacheEntriesForActiveBindings(
    std::span<CacheEntry> entries, const std::string& active_set,
    const std::set<std::string>& available,
    const std::map<std::string, engine::CompositeDefinition>& composites) {
  bool any = false;
  for (CacheEntry& e : entries) {
    if (!InScope(e, active_set) || IsComposite(e, composites, true)) continue;
    if (cacheEntryRequiresBoundAction(e)) {
      e.Stale = !available.contains(std::string(base::TrimUnicodeSpace(e.Action)));
      any = any || e.Stale;
    } else {
      e.Stale = false;
    }
  }
  return any;
}

bool revalidateCacheEntriesForComposites(std::span<CacheEntry> entries,
                                         const ContextHashInput& input) {
  bool any = false;
  for (CacheEntry& e : entries) {
    if (!InScope(e, input.ActiveSetID) || !IsComposite(e, input.CompositeDefinitions, false)) {
      continue;
    }
    if (!cacheEntryCompositeForAuthority(&e, input).usable) {
      e.Stale = true;
      any = true;
    }
  }
  return any;
}

bool revalidateCacheEntriesForTranslations(std::span<CacheEntry> entries,
                                           const ContextHashInput& input) {
  bool any = false;
  for (CacheEntry& e : entries) {
    std::string source = base::TrimLower(e.Source);
    if (source != "learned" && source != "starter_generated") continue;
    if (base::TrimUnicodeSpace(e.TranslationFingerprint) !=
        translationFingerprintForLocale(cacheSpeechLocale(e.SpeechLocale), input)) {
      e.Stale = true;
      any = true;
    }
  }
  return any;
}

}  // namespace ombrel::resolver
