// The learned stage of local resolution: exact and keyword-proximity matching, each with and
// without the previous action as context, and duration templates; plus the tests that keep an
// entry from serving an utterance that means something else.
#include <algorithm>
#include <chrono>
#include <optional>
#include <span>

#include "engine/commandtext/command_text.h"
#include "base/text/trim.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/learned/cache_lookup_keys.h"
#include "engine/resolver/learned/duration_template.h"
#include "engine/resolver/fast_track_resolver_state.h"
#include "engine/resolver/learned/learned_selection.h"
#include "engine/resolver/learned/state_words.h"
#include "base/text/unicode.h"
#include "base/text/split.h"

namespace ombrel::resolver {
namespace {

constexpr auto kPreviousActionWindow = std::chrono::seconds(30);

using Policies = std::map<std::string, std::string>;

bool WithinWindow(base::WallTime now, base::WallTime executed_at) {
  auto elapsed = now - executed_at;
  return elapsed >= base::WallTime::duration::zero() && elapsed <= kPreviousActionWindow;
}

// What the skip test needs of the utterance, worked out once per utterance rather than once
// per candidate entry; words: the manual-phrase words of k, which the proximity scan reads too.
struct UtteranceStates {
  UtteranceStates(const std::string& k, const std::vector<std::string>& words)
      : signature(StateSignatureOfWords(words)), intents(stateIntentOfWords(words)), k_(k) {}
  std::string signature;
  unsigned intents;
  // Asked only of an entry with a reset-like action.
  bool requestsReset() const {
    if (!requestsReset_) requestsReset_ = phraseRequestsReset(k_);
    return *requestsReset_;
  }

 private:
  const std::string& k_;
  mutable std::optional<bool> requestsReset_;
};

// The entry must not serve this utterance: it contradicts its own duration, or its state
// words or reset action contradict the utterance's.
bool shouldSkipCacheEntryForPhrase(const CacheEntry* entry, const UtteranceStates& k) {
  if (!entry || entry->Stale) return true;
  if (CacheDurationIntentConflicts(entry->Phrase, entry->DurationMs)) return true;
  if (!k.signature.empty() && !entry->StateSig.empty() && k.signature != entry->StateSig) {
    return true;
  }
  if (k.intents != 0) {
    unsigned e = stateIntentForPhrase(entry->Phrase);
    if (e != 0 && (e & k.intents) == 0) return true;
  }
  return !k.signature.empty() && isResetLikeAction(entry->Action) && !k.requestsReset();
}

bool AllASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// At least two different non-empty manual-phrase forms among the keywords.
bool entryEligibleForProximity(const CacheEntry& entry) {
  if (entry.DurationMs > 0) return false;
  std::string first;
  for (std::string_view k : entry.Keywords) {
    std::string form(base::TrimUnicodeSpace(commandtext::ManualPhrase(k)));
    if (form.empty()) continue;
    if (first.empty()) {
      first = std::move(form);
    } else if (form != first) {
      return true;
    }
  }
  return false;
}

std::string EntrySourceOr(const CacheEntry& entry, std::string_view fallback) {
  std::string_view s = base::TrimUnicodeSpace(entry.Source);
  return std::string(s.empty() ? fallback : s);
}

}  // namespace

std::optional<engine::PreviousActionContext> FastTrackResolver::State::validPreviousActionContext(
    const engine::PreviousActionContext* previous, const std::string& binding_set) const {
  if (!previous) return std::nullopt;
  engine::PreviousActionContext p = *previous;
  p.ActionID = std::string(base::TrimUnicodeSpace(p.ActionID));
  p.Phrase = std::string(base::TrimUnicodeSpace(p.Phrase));
  if (p.ActionID.empty() || p.Phrase.empty()) return std::nullopt;
  if (p.ExecutedAt == base::WallTime{} || !WithinWindow(now(), p.ExecutedAt)) return std::nullopt;
  std::string_view set = base::TrimUnicodeSpace(p.BindingSetID);
  if (!set.empty() && set != resolveActiveBindingSetID(binding_set)) return std::nullopt;
  return p;
}

bool FastTrackResolver::State::shouldBypassSameActionCache(
    const CacheEntry& entry, const engine::PreviousActionContext* previous,
    const Policies* policies) const {
  if (!previous) return false;
  std::string_view action = base::TrimUnicodeSpace(entry.Action);
  if (action.empty() || action != base::TrimUnicodeSpace(previous->ActionID)) return false;
  std::string policy;
  if (policies) {
    if (auto it = policies->find(entry.Action.str()); it != policies->end()) policy = base::TrimLower(it->second);
  }
  return policy == "avoid" && WithinWindow(now(), previous->ExecutedAt);
}

std::pair<bool, engine::ResolveResult> FastTrackResolver::State::resolveCached(
    const std::string& utterance, const std::string& k, const std::string& manual,
    const std::string& binding_set, const engine::PreviousActionContext* previous,
    const Policies* policies) {
  if (cacheIndex.empty()) return {false, {}};
  // The manual-phrase form of an ASCII utterance's canonical form is the utterance's own: the
  // canonical form only lower-cases, folds white space and trims punctuation, none of which a
  // manual-phrase word holds.
  const std::vector<std::string> words =
      base::SplitSpaces(AllASCII(utterance) ? manual : commandtext::ManualPhrase(k));
  const UtteranceStates states(k, words);
  std::optional<engine::PreviousActionContext> usable =
      validPreviousActionContext(previous, binding_set);
  const engine::PreviousActionContext* context = usable ? &*usable : nullptr;
  std::string active_set = resolveActiveBindingSetID(binding_set);

  // 1. Contextual exact.
  if (context) {
    const CacheEntry* e = lookupContextualCacheEntry(k, binding_set, context->ActionID, context->Phrase);
    if (e && !shouldSkipCacheEntryForPhrase(e, states) &&
        !shouldBypassSameActionCache(*e, previous, policies)) {
      if (auto r = cacheResult(*e, "cached", "contextual_exact", e->Confidence); r.first) return r;
    }
  }
  // 2. Exact. The same-action bypass does not apply here.
  if (const CacheEntry* e = lookupCacheEntry(k, binding_set);
      e && !cacheEntryIsContextual(*e) && !shouldSkipCacheEntryForPhrase(e, states)) {
    if (auto r = cacheResult(*e, "cached", EntrySourceOr(*e, "learned"), e->Confidence); r.first) {
      return r;
    }
  }

  // 3, 4. Duration templates, contextual pass first.
  DurationTemplatePhrase parsed = parseDurationTemplatePhrase(utterance);
  for (bool contextual : {true, false}) {
    if (!parsed.ok || (contextual && !context)) continue;
    const CacheEntry* best = nullptr;
    bool ambiguous = false;
    for (size_t at : cacheEntries) {
      const CacheEntry& e = cacheFile->Entries[at];
      if (e.VariableTemplate != parsed.tmpl || e.VariableTemplateVersion != 1) continue;
      if (!cacheEntryMatchesPolicy(e) || !cacheEntryMatchesResolverLocales(e) ||
          !cacheEntryMatchesTranslationFingerprint(e)) {
        continue;
      }
      if (cacheEntryIsContextual(e) != contextual) continue;
      if (contextual && !cacheEntryMatchesPreviousContext(e, context)) continue;
      if (!e.BindingSetID.empty() && e.BindingSetID != active_set) continue;
      if (parsed.milliseconds < e.VariableDurationMinMs || parsed.milliseconds > e.VariableDurationMaxMs) continue;
      if (shouldSkipCacheEntryForPhrase(&e, states) || shouldBypassSameActionCache(e, previous, policies)) {
        continue;
      }
      if (!best) {
        best = &e;
      } else if (e.Action != best->Action) {
        ambiguous = true;  // two templates that mean different actions
        break;
      } else if (e.Confidence > best->Confidence) {
        best = &e;
      }
    }
    if (ambiguous || !best) continue;
    auto r = cacheResult(*best, "cached", "template_exact", best->Confidence);
    if (!r.first) continue;
    r.second.DurationMs = parsed.milliseconds;
    if (!r.second.TTSText.empty()) {
      r.second.TTSText = rewriteDurationText(r.second.TTSText, parsed.milliseconds, best->DurationMs);
    }
    return r;
  }

  // 5, 6. Keyword proximity, contextual pass first.
  if (!scorer) return {false, {}};
  // Only entries whose two indexed keywords are both among the words can score (or whose one
  // keyword is); visited in list order.
  std::vector<size_t> ranks;
  cacheKeywordIndex.collect(words, ranks);
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  std::vector<size_t> candidates;
  candidates.reserve(ranks.size());
  for (size_t rank : ranks) candidates.push_back(cacheEntries[rank]);
  for (bool contextual : {true, false}) {
    if (contextual && !context) continue;
    const std::string context_action = contextual ? context->ActionID : std::string();
    const CacheEntry* best = nullptr;
    double best_score = 0, runner = 0;
    for (size_t at : candidates) {
      const CacheEntry& e = cacheFile->Entries[at];
      // Cheap tests first; the costly ones only for entries that score at all (an entry that
      // scores 0 can neither win nor make a winner ambiguous).
      if (e.Keywords.empty() || (!e.BindingSetID.empty() && e.BindingSetID != active_set)) continue;
      if (context_action.empty() ? cacheEntryIsContextual(e)
                                 : !cacheEntryMatchesPreviousContext(e, context)) {
        continue;
      }
      // Every keyword among the words: the test that turns most candidates away, so first.
      const std::span<const base::SharedText> forms = cacheKeywordForms.of(at);
      if (!std::all_of(forms.begin(), forms.end(), [&](const base::SharedText& k) {
            return std::find(words.begin(), words.end(), k.view()) != words.end();
          })) {
        continue;
      }
      if (!cacheEntryMatchesPolicy(e) || !cacheEntryMatchesResolverLocales(e) ||
          !cacheEntryMatchesTranslationFingerprint(e)) {
        continue;
      }
      double score = scorer->Score(words, e);
      if (score <= 0) continue;
      if (!entryEligibleForProximity(e) || shouldBypassSameActionCache(e, previous, policies) ||
          shouldSkipCacheEntryForPhrase(&e, states) ||
          !cacheEntryCompositeForAuthority(&e, hashInput).usable) {
        continue;
      }
      if (score > best_score) {
        if (best && base::TrimUnicodeSpace(best->Action) != base::TrimUnicodeSpace(e.Action)) {
          runner = std::max(runner, best_score);
        }
        best = &e;
        best_score = score;
      } else if (best && base::TrimUnicodeSpace(best->Action) != base::TrimUnicodeSpace(e.Action)) {
        runner = std::max(runner, score);
      }
    }
    if (!best || best_score <= 0) continue;
    if (runner > 0 && best_score <= runner + scorer->AmbiguityMargin()) continue;
    if (best_score < scorer->Threshold()) continue;
    auto r = contextual ? cacheResult(*best, "proximity", "contextual_proximity", best_score)
                        : cacheResult(*best, "proximity", EntrySourceOr(*best, "learned"), best_score);
    if (r.first) return r;
  }
  return {false, {}};
}

std::pair<bool, engine::ResolveResult> FastTrackResolver::State::cacheResult(
    const CacheEntry& entry, const std::string& source, const std::string& cache_source,
    double confidence) {
  EntryComposite authority = cacheEntryCompositeForAuthority(&entry, hashInput);
  if (!authority.usable) return {false, {}};
  engine::ResolveResult r;
  r.Matched = true;
  r.Action = entry.Action;
  r.ActionType = entry.Composite ? "composite_action" : entry.ActionType;
  r.Composite = authority.composite;
  r.Source = source;
  r.CacheSource = cache_source;
  r.CachePhrase = entry.Phrase;
  r.CacheEntryID = entry.EntryID;
  r.TTSText = cachedTTSText(entry.Phrase.str());
  r.GenericTTSText = entry.GenericTTSText;
  r.SpeechLocale = cacheSpeechLocale(entry.SpeechLocale);
  r.ResponseLocale = cacheEntryResponseLocale(entry);
  r.InputPolicyID = entry.InputPolicyID;
  r.OutputPolicyID = entry.OutputPolicyID;
  r.ProducerPolicyID = entry.ProducerPolicyID;
  r.PrivateCacheSelection = selectedLearnedHitTokenLocked(entry, source, cache_source);
  r.StarterMatcherKind = starterMatcherKindFor(entry, source);
  r.Confidence = confidence;
  r.DurationMs = entry.DurationMs;
  return {true, std::move(r)};
}

std::string FastTrackResolver::State::cachedTTSText(const std::string& phrase) {
  if (!ttsCache) return {};
  return ttsCache->Get(cacheScope, phrase, defaultTTSContextLocked());
}

}  // namespace ombrel::resolver
