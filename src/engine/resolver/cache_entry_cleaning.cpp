#include "engine/resolver/cache_entry_cleaning.h"

#include <unordered_map>

#include "engine/commandtext/command_text.h"
#include "engine/resolver/cache_locale.h"
#include "engine/resolver/cache_lookup_keys.h"
#include "engine/resolver/composite_actions.h"
#include "engine/resolver/context_hash.h"
#include "engine/resolver/duration_template.h"
#include "engine/resolver/text_util.h"

namespace ombrel::resolver {
namespace {

bool SourceIs(const CacheEntry& e, std::string_view source) {
  return EqualFold(TrimSpace(e.Source), source);
}

std::string AliasKey(std::string_view canonical_group, std::string_view speech_locale) {
  std::string key(canonical_group);
  key += '\0';
  key += "input-locale:";
  key += speech_locale;
  return key;
}

// Entries of the active binding set, or of none.
bool InScope(const CacheEntry& e, std::string_view active_set) {
  std::string_view set = TrimSpace(e.BindingSetID);
  return set.empty() || set == TrimSpace(active_set);
}

bool IsComposite(const CacheEntry& e,
                 const std::map<std::string, engine::CompositeDefinition>& composites,
                 bool require_actions) {
  if (e.Composite) return true;
  auto it = composites.find(std::string(TrimSpace(e.Action)));
  if (it != composites.end() && (!require_actions || !it->second.Actions.empty())) return true;
  return EqualFold(TrimSpace(e.ActionType), "composite_action");
}

}  // namespace

bool starterEntryValidForContext(const CacheEntry* e, const base::Time& now,
                                 const ContextHashInput& input) {
  if (!e || !SourceIs(*e, "starter_generated") ||
      !EqualFold(TrimSpace(e->PromotionState), "provisional")) {
    return false;
  }
  if (TrimSpace(e->EntryID).empty() || e->ExpiresAt.IsZero() || !(e->ExpiresAt > now) ||
      TrimSpace(e->GenerationVersion) != "starter-generation-v2") {
    return false;
  }
  if (TrimSpace(e->PromptVersion) != "starter-prompt-v3") return false;
  if (TrimSpace(e->ProfileID) != TrimSpace(input.ProfileID) ||
      TrimSpace(e->SemanticGameFingerprint) != TrimSpace(input.SemanticGameFingerprint) ||
      TrimSpace(e->ActionSchemaFingerprint) != TrimSpace(input.ActionSchemaFingerprint)) {
    return false;
  }
  if (TrimSpace(e->TranslationFingerprint) !=
      translationFingerprintForLocale(cacheSpeechLocale(e->SpeechLocale), input)) {
    return false;
  }
  return TrimSpace(e->BindingScopeFingerprint) == TrimSpace(input.BindingScopeFingerprint);
}

std::vector<CacheEntry> cleanLoadedCacheEntries(std::vector<CacheEntry> entries,
                                                const base::Time& now,
                                                const ContextHashInput& input) {
  // Each entry's canonical phrase and (learned entries only) alias group, worked out once for
  // both passes: neither text changes before the second pass has read it.
  std::vector<std::string> phrases(entries.size()), groups(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    phrases[i] = commandtext::Canonical(entries[i].Phrase);
    if (SourceIs(entries[i], "learned")) groups[i] = commandtext::Canonical(entries[i].AliasGroup);
  }

  std::unordered_map<std::string, std::string> primaries;
  primaries.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& e = entries[i];
    if (!SourceIs(e, "learned") || !EqualFold(TrimSpace(e.EntryKind), "primary")) continue;
    const std::string& group = groups[i];
    const std::string& phrase = phrases[i];
    std::string locale = cacheSpeechLocale(e.SpeechLocale);
    if (group.empty() || phrase.empty() || locale.empty()) continue;
    primaries.insert_or_assign(AliasKey(group, locale), phrase);
  }

  // Kept entries move forward in place: a second vector would hold every entry twice at the
  // load's peak.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    CacheEntry& e = entries[i];
    if (phrases[i].empty()) continue;
    if (CacheDurationIntentConflicts(e.Phrase, e.DurationMs)) continue;
    if (SourceIs(e, "starter_generated") && !starterEntryValidForContext(&e, now, input)) continue;
    std::string speech = cacheSpeechLocale(e.SpeechLocale);
    std::string response = cacheEntryResponseLocale(e);
    if (speech.empty() || response.empty()) continue;
    e.SpeechLocale = speech;
    e.ResponseLocale = response;
    if (SourceIs(e, "learned")) {
      auto it = primaries.find(AliasKey(groups[i], speech));
      if (it != primaries.end() && !it->second.empty()) e.AliasGroup = it->second;
    }
    updateEntryDurationTemplate(&e);
    if (kept != i) entries[kept] = std::move(e);
    ++kept;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  return entries;
}

bool cacheEntryRequiresBoundAction(const CacheEntry& e) {
  return TrimLower(e.ActionType) == "single_action" || TrimLower(e.Source) == "starter_generated" ||
         TrimSpace(e.Action).find('.') != std::string_view::npos;
}

bool revalidateCacheEntriesForActiveBindings(
    std::vector<CacheEntry>& entries, const std::string& active_set,
    const std::set<std::string>& available,
    const std::map<std::string, engine::CompositeDefinition>& composites) {
  bool any = false;
  for (CacheEntry& e : entries) {
    if (!InScope(e, active_set) || IsComposite(e, composites, true)) continue;
    if (cacheEntryRequiresBoundAction(e)) {
      e.Stale = !available.contains(std::string(TrimSpace(e.Action)));
      any = any || e.Stale;
    } else {
      e.Stale = false;
    }
  }
  return any;
}

bool revalidateCacheEntriesForComposites(std::vector<CacheEntry>& entries,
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

bool revalidateCacheEntriesForTranslations(std::vector<CacheEntry>& entries,
                                           const ContextHashInput& input) {
  bool any = false;
  for (CacheEntry& e : entries) {
    std::string source = TrimLower(e.Source);
    if (source != "learned" && source != "starter_generated") continue;
    if (TrimSpace(e.TranslationFingerprint) !=
        translationFingerprintForLocale(cacheSpeechLocale(e.SpeechLocale), input)) {
      e.Stale = true;
      any = true;
    }
  }
  return any;
}

}  // namespace ombrel::resolver
