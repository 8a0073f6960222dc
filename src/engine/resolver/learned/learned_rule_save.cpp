// Saving a learned rule that the gateway proposed with an answer: its phrase and similar
// phrases become entries of the loaded owner's cache, are published to the index so the next
// utterance resolves locally, and are staged for a background write.
#include <set>

#include "base/errors/log.h"
#include "base/text/trim.h"
#include "engine/commandtext/command_text.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/learned/cache_lookup_keys.h"
#include "engine/resolver/learned/duration_template.h"
#include "engine/resolver/fast_track_resolver_state.h"
#include "engine/resolver/learned/state_words.h"

namespace ombrel::resolver {

base::Error FastTrackResolver::SaveLearnedRule(const std::string& profile_id,
                                               const gateway::NewRule& rule) {
  return s_->saveLearnedRule(profile_id, rule, nullptr);
}

base::Result<FastTrackResolver::LearnedRuleSave> FastTrackResolver::SaveLearnedRuleReporting(
    const std::string& profile_id, const gateway::NewRule& rule) {
  LearnedRuleSave out;
  TRY(s_->saveLearnedRule(profile_id, rule, nullptr, &out.dropReason));
  out.stored = out.dropReason.empty();
  return out;
}

base::Error FastTrackResolver::SaveLearnedRuleWithTTSContext(
    const std::string& profile_id, const gateway::NewRule& rule, const std::string& personality_id,
    const std::string& game_id, const std::string& personality_prompt_hash,
    const std::string& speech_provider, const std::string& response_locale) {
  TTSVariantContext context;
  context.PersonalityID = personality_id;
  context.GameID = game_id;
  context.PersonalityPromptHash = personality_prompt_hash;
  context.Provider = speech_provider;
  context.ResponseLocale = response_locale;
  context.InputPolicyID = rule.InputPolicyID;
  context.OutputPolicyID = rule.OutputPolicyID;
  return s_->saveLearnedRule(profile_id, rule, &context);
}

base::Error FastTrackResolver::State::saveLearnedRule(const std::string& profile_id,
                                                      const gateway::NewRule& rule,
                                                      const TTSVariantContext* caller_context,
                                                      std::string* dropped) {
  TRY(beginCacheMutation());
  struct Leave {
    State* s;
    ~Leave() { s->endCacheMutation(); }
  } leave{this};

  // A phrase that names another duration than the rule is never learned.
  if (CacheDurationIntentConflicts(rule.Phrase, rule.DurationMs)) {
    if (dropped) {
      *dropped = rule.DurationMs > 0 ? "the phrase names another duration than the rule carries"
                                     : "the phrase names a duration and the rule carries none, so no "
                                       "learned entry would mean what it says";
    }
    return {};
  }

  const std::string profile(base::TrimUnicodeSpace(profile_id));
  CacheOwnerScope scope;
  TTSVariantContext default_context;
  std::optional<TTSVariantContext> context;
  std::string binding_set, speech, response, fingerprint;
  uint64_t epoch = 0;
  LearnedRuleComposite composite;
  bool policy_ok = false;
  {
    std::shared_lock lock(mu);
    if (!cacheScope.valid() || cacheScope.profileID != profile) {
      return base::Error::Format("cache owner scope for profile {} not loaded", profile);
    }
    scope = cacheScope;
    default_context = {hashInput.PersonalityID, hashInput.GameID, "", "", responseLocale,
                       inputPolicyID, outputPolicyID, ttsProducerAuthorityID};
    binding_set = resolveActiveBindingSetID("");
    speech = cacheLocaleWithFallback(rule.SpeechLocale, speechLocale);
    response = cacheLocaleWithFallback(rule.ResponseLocale, responseLocale);
    if (caller_context) {
      context = *caller_context;
      if (base::TrimUnicodeSpace(rule.ResponseLocale).empty()) {
        response = cacheLocaleWithFallback(context->ResponseLocale, context->ResponseLocale);
      }
      context->ProducerAuthorityID = ttsProducerAuthorityID;
    }
    fingerprint = translationFingerprintForLocale(speech, hashInput);
    epoch = cacheLoadEpoch;
    composite = learnedRuleComposite(rule, hashInput);
    std::string_view in = base::TrimUnicodeSpace(rule.InputPolicyID), out = base::TrimUnicodeSpace(rule.OutputPolicyID);
    policy_ok = !in.empty() && in == inputPolicyID && !out.empty() && out == outputPolicyID &&
                producerPolicyIDs.contains(base::TrimUnicodeSpace(rule.ProducerPolicyID));
  }
  if (speech.empty() || response.empty() || !policy_ok) {
    return base::Error::New("learned cache rule has invalid or stale policy identity");
  }
  if (!composite.allowed) {
    return base::Error::New("learned cache rule has invalid or stale composite authority");
  }

  const base::Time at = base::Time::FromTimePoint(now());
  std::vector<std::string> phrases;
  std::set<std::string> taken;
  if (std::string c = commandtext::Canonical(base::TrimUnicodeSpace(rule.Phrase)); !c.empty()) {
    phrases.emplace_back(base::TrimUnicodeSpace(rule.Phrase));
    taken.insert(std::move(c));
  }
  for (const std::string& similar : rule.SimilarPhrases) {
    std::string_view trimmed = base::TrimUnicodeSpace(similar);
    std::string c = commandtext::Canonical(trimmed);
    if (c.empty() || stateIntentConflicts(rule.Phrase, similar) ||
        CacheDurationAliasIntentConflicts(similar, rule.DurationMs) || taken.contains(c)) {
      continue;
    }
    taken.insert(std::move(c));
    phrases.emplace_back(trimmed);
  }

  const bool text_in_tts_cache = caller_context && ttsCache;
  std::vector<CacheEntry> entries;
  for (size_t i = 0; i < phrases.size(); ++i) {
    CacheEntry e;
    e.Phrase = phrases[i];
    e.Action = rule.ActionID;
    e.ActionType = rule.ActionType;
    e.Composite = composite.composite;
    e.CompositeFingerprint = composite.fingerprint;
    e.Source = "learned";
    e.EntryKind = i == 0 ? "primary" : "alias";
    e.AliasGroup = commandtext::Canonical(rule.Phrase);
    e.StateSig = StateSignature(rule.Phrase);
    e.BindingSetID = binding_set;
    e.Confidence = rule.Confidence;
    e.DurationMs = rule.DurationMs;
    e.Keywords = rule.Keywords;
    e.MaxGap = rule.MaxGap;
    e.StrictOrder = rule.StrictOrder;
    e.BeforeActionID = std::string(base::TrimUnicodeSpace(rule.BeforeActionID));
    e.BeforePhrase = std::string(base::TrimUnicodeSpace(rule.BeforePhrase));
    e.BeforeSource = std::string(base::TrimUnicodeSpace(rule.BeforeSource));
    e.Contextual = rule.Contextual || !e.BeforeActionID.empty();
    e.TTSText = text_in_tts_cache ? std::string() : rule.TTSText;
    e.GenericTTSText = std::string(base::TrimUnicodeSpace(rule.GenericText));
    e.SpeechLocale = speech;
    e.ResponseLocale = response;
    e.TranslationFingerprint = fingerprint;
    e.InputPolicyID = std::string(base::TrimUnicodeSpace(rule.InputPolicyID));
    e.OutputPolicyID = std::string(base::TrimUnicodeSpace(rule.OutputPolicyID));
    e.ProducerPolicyID = std::string(base::TrimUnicodeSpace(rule.ProducerPolicyID));
    e.CreatedAt = at;
    e.UpdatedAt = at;
    updateEntryDurationTemplate(&e);
    entries.push_back(std::move(e));
  }

  {
    std::unique_lock lock(mu);
    // Nothing the entries were built from may have moved meanwhile.
    if (entries.empty() || !cacheEntryCompositeForAuthority(&entries.front(), hashInput).usable ||
        !(cacheScope == scope) || cacheScope.profileID != profile || cacheLoadEpoch != epoch ||
        translationFingerprintForLocale(speech, hashInput) != fingerprint) {
      return base::Error::New("learned cache rule semantic authority changed before publication");
    }
    // A new record: the one held may be shared with the write coordinator.
    auto next = cacheFile ? std::make_shared<CacheFile>(*cacheFile) : std::make_shared<CacheFile>();
    cacheFile = next;
    for (CacheEntry& e : entries) {
      std::string key = cacheEntryLookupKey(e);
      std::vector<CacheEntry>& file = next->Entries;
      size_t position = file.size();
      for (size_t p = 0; p < file.size(); ++p) {
        // Indexed entries have their key at hand; the others are keyed here.
        bool known = p < cacheEntryKeys.size() && !cacheEntryKeys[p].empty();
        if (known ? cacheEntryKeys[p] == key : cacheEntryLookupKey(file[p]) == key) {
          position = p;
          break;
        }
      }
      if (position < file.size()) {
        // Learned again: the entry is replaced in place and keeps its count and birth.
        e.HitCount = file[position].HitCount;
        e.CreatedAt = file[position].CreatedAt;
        e.UpdatedAt = at;
        file[position] = e;
      } else {
        file.push_back(e);
      }
      setCacheEntryIndexLocked(key, position);
    }
    queuePersist(scope, std::move(next));
  }

  if (ttsCache && !rule.TTSText.empty()) {
    const TTSVariantContext& tts_context = context ? *context : default_context;
    for (const std::string& phrase : phrases) {
      if (base::Error err = ttsCache->Put(scope, phrase, tts_context, {rule.TTSText})) {
        base::Logf("resolver: private TTS cache update remains pending: {}", err);
      }
    }
  }
  return {};
}

}  // namespace ombrel::resolver
