// The fixed order of local resolution: exact manual match, sequence trigger, correction,
// forgiving manual match, learned cache. The first stage with a result ends the resolution.
#include <algorithm>
#include <set>

#include "base/errors/log.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/commandtext/command_text.h"
#include "engine/resolver/learned/cache_lookup_keys.h"
#include "engine/resolver/learned/duration_template.h"
#include "engine/resolver/fast_track_resolver_state.h"

namespace ombrel::resolver {
namespace {

constexpr size_t kMaxExactAliases = 10;
constexpr size_t kMaxAliasCodePoints = 160;

bool InScope(const std::string& stored, const std::string& profile) {
  return stored.empty() || stored == profile;
}

engine::ResolveResult ExactManualResult(const ManualCommand& c) {
  engine::ResolveResult r;
  r.Matched = true;
  r.Action = c.Action;
  r.ActionType = c.ActionType;
  r.InputKind = c.InputKind;
  r.Source = "manual";
  r.TTSText = c.TtsResponse;
  return r;
}

// The lock pair every resolve holds for its whole run.
class ResolveLocks {
 public:
  explicit ResolveLocks(FastTrackResolver::State& s) : lifecycle_(s.lifecycleMu), mu_(s.mu) {}

 private:
  std::shared_lock<WriterPreferringMutex> lifecycle_;
  std::unique_lock<std::shared_mutex> mu_;
};

}  // namespace

std::vector<std::string> exactAliasForms(const ManualCommand& command) {
  std::string primary = commandtext::ManualPhrase(command.Phrase);
  std::vector<std::string> taken;
  for (const std::string& alias : command.Aliases) {
    if (taken.size() >= kMaxExactAliases) break;
    std::string_view trimmed = base::TrimUnicodeSpace(alias);
    if (trimmed.empty() || base::CodePointCount(trimmed) > kMaxAliasCodePoints) continue;
    std::string form = commandtext::ManualPhrase(trimmed);
    if (form.empty() || form == primary ||
        std::find(taken.begin(), taken.end(), form) != taken.end()) {
      continue;
    }
    taken.push_back(std::move(form));
  }
  return taken;
}

bool manualCommandHasExactAlias(const std::string& phrase, const ManualCommand& command) {
  std::vector<std::string> forms = exactAliasForms(command);
  return std::find(forms.begin(), forms.end(), phrase) != forms.end();
}

std::pair<bool, engine::ResolveResult> FastTrackResolver::State::resolveManualCommand(
    const std::string& phrase) {
  if (phrase.empty()) return {false, {}};
  // Primary phrases first: a phrase beats another command's alias. Two commands for one
  // phrase (or, failing phrases, one alias) are ambiguous.
  for (const auto* forms : {&manualPhraseForms, &manualAliasForms}) {
    auto it = forms->find(phrase);
    if (it == forms->end()) continue;
    if (it->second == kAmbiguousManualForm) {
      engine::ResolveResult ambiguous;
      ambiguous.ManualMatchAmbiguous = true;
      return {true, ambiguous};
    }
    return {true, ExactManualResult(manualCommands[it->second])};
  }
  return {false, {}};
}

std::pair<bool, engine::ResolveResult> FastTrackResolver::State::resolveSequence(
    const std::string& phrase) {
  for (size_t i = 0; i < sequences.size(); ++i) {
    const SequenceEntry& e = sequences[i];
    // A sequence without a trigger is never started by speech; its empty form would
    // otherwise match every blank or punctuation-only transcript.
    if (!e.Enabled || sequenceForms[i].empty() || sequenceForms[i] != phrase) continue;
    engine::ResolveResult r;
    r.Matched = true;
    r.Action = e.ID;
    r.ActionType = "sequence";
    r.Source = "sequence";
    return {true, r};
  }
  return {false, {}};
}

std::pair<bool, engine::ResolveResult> FastTrackResolver::State::resolveCorrection(
    const std::string& phrase) {
  auto it = corrections.find(correctionKey(phrase, inputPolicyID));
  if (it == corrections.end()) return {false, {}};
  engine::ResolveResult r;
  r.Matched = true;
  r.Action = it->second.CorrectAction;
  r.ActionType = it->second.ActionType;
  r.Source = "correction";
  r.SpeechLocale = speechLocale;
  r.ResponseLocale = responseLocale;
  return {true, r};
}

engine::ResolveResult FastTrackResolver::State::resolveLocked(
    const std::string& utterance, const std::string& profile_id,
    const std::string& binding_set_id, const engine::ResolveContext* context) {
  std::string manual = commandtext::ManualPhrase(utterance);
  std::string canonical = commandtext::Canonical(utterance);
  std::string profile(base::TrimUnicodeSpace(profile_id));

  bool manual_scope = InScope(manualProfileID, profile);
  if (manual_scope) {
    if (auto [handled, r] = resolveManualCommand(manual); handled) {
      decorateCompositeResult(r);
      return r;
    }
  }
  if (InScope(sequenceProfileID, profile)) {
    if (auto [matched, r] = resolveSequence(manual); matched) return r;
  }
  if (InScope(correctionProfileID, profile)) {
    if (auto [matched, r] = resolveCorrection(canonical); matched) {
      decorateCompositeResult(r);
      return r;
    }
  }
  if (manual_scope && forgivingManualCommandsEnabled && manualIndexReady && manualMatcher) {
    manualMatchIndex::Outcome o = manualMatcher->resolveForgiving(utterance, manualCommands, &manual);
    if (o.handled) {
      decorateCompositeResult(o.result);
      return o.result;
    }
  }
  if (cacheScope.valid() && cacheScope.profileID == profile) {
    const engine::PreviousActionContext* previous =
        context && context->PreviousAction ? &*context->PreviousAction : nullptr;
    const std::map<std::string, std::string>* policies = context ? &context->SuccessiveCalls : nullptr;
    if (auto [matched, r] =
            resolveCached(utterance, canonical, manual, binding_set_id, previous, policies);
        matched) {
      return r;
    }
  }
  return {};
}

engine::ResolveResult FastTrackResolver::Resolve(const std::string& utterance,
                                                 const std::string& profile_id,
                                                 const std::string& binding_set_id) {
  ResolveLocks locks(*s_);
  return s_->resolveLocked(utterance, profile_id, binding_set_id, nullptr);
}

engine::ResolveResult FastTrackResolver::ResolveWithContext(const std::string& utterance,
                                                            const std::string& profile_id,
                                                            const std::string& binding_set_id,
                                                            const engine::ResolveContext& context) {
  ResolveLocks locks(*s_);
  return s_->resolveLocked(utterance, profile_id, binding_set_id, &context);
}

engine::ResolveResult FastTrackResolver::ResolveManualOnly(const std::string& utterance,
                                                           const std::string& profile_id,
                                                           const std::string& /*binding_set_id*/) {
  ResolveLocks locks(*s_);
  std::string profile(base::TrimUnicodeSpace(profile_id));
  if (!s_->manualProfileID.empty() && s_->manualProfileID != profile) return {};
  const std::string manual = commandtext::ManualPhrase(utterance);
  if (auto [handled, r] = s_->resolveManualCommand(manual); handled) {
    s_->decorateCompositeResult(r);
    return r;
  }
  if (s_->forgivingManualCommandsEnabled && s_->manualIndexReady && s_->manualMatcher) {
    manualMatchIndex::Outcome o =
        s_->manualMatcher->resolveForgiving(utterance, s_->manualCommands, &manual);
    if (o.handled) {
      s_->decorateCompositeResult(o.result);
      return o.result;
    }
  }
  return {};
}

engine::ResolveResult FastTrackResolver::ResolveExactManual(const std::string& utterance,
                                                            const std::string& profile_id,
                                                            const std::string& /*binding_set_id*/) {
  ResolveLocks locks(*s_);
  std::string profile(base::TrimUnicodeSpace(profile_id));
  if (!s_->manualProfileID.empty() && s_->manualProfileID != profile) return {};
  if (auto [handled, r] = s_->resolveManualCommand(commandtext::ManualPhrase(utterance)); handled) {
    s_->decorateCompositeResult(r);
    return r;
  }
  return {};
}

bool FastTrackResolver::HasExecutableManualCommand(
    const std::string& profile_id, const std::function<bool(const engine::ResolveResult&)>& accept) {
  std::shared_lock lock(s_->mu);
  std::string profile(base::TrimUnicodeSpace(profile_id));
  if (profile.empty() || s_->manualScopeInvalidated || s_->manualProfileID != profile || !accept) {
    return false;
  }
  auto executable = [&](const std::string& text) {
    auto [handled, r] = s_->resolveManualCommand(commandtext::ManualPhrase(text));
    return handled && r.Matched && accept(r);
  };
  for (const ManualCommand& c : s_->manualCommands) {
    if (!c.Enabled) continue;
    if (executable(c.Phrase)) return true;
    for (const std::string& alias : c.Aliases) {
      if (executable(alias)) return true;
    }
  }
  return false;
}

void FastTrackResolver::State::decorateCompositeResult(engine::ResolveResult& result) const {
  decorateWithCurrentComposite(hashInput, result);
}

std::vector<bool> FastTrackResolver::State::correctedCacheEntriesLocked(
    const std::vector<CacheEntry>& entries) const {
  std::set<std::string> template_keys;
  for (const auto& [key, c] : corrections) {
    if (auto parsed = parseDurationTemplatePhrase(c.Phrase); parsed.ok) {
      template_keys.insert(correctionKey(parsed.tmpl, c.InputPolicyID));
    }
  }
  std::set<std::string> alias_group_keys;
  for (const CacheEntry& e : entries) {
    std::string_view policy = base::TrimUnicodeSpace(e.InputPolicyID);
    if (policy.empty()) continue;
    if (!corrections.contains(correctionKey(commandtext::Canonical(e.Phrase), policy))) continue;
    std::string group = commandtext::Canonical(e.AliasGroup);
    if (!group.empty()) alias_group_keys.insert(correctionKey(group, policy));
  }

  std::vector<bool> drop(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    const CacheEntry& e = entries[i];
    std::string_view policy = base::TrimUnicodeSpace(e.InputPolicyID);
    if (policy.empty()) continue;
    std::string group = commandtext::Canonical(e.AliasGroup);
    drop[i] = corrections.contains(correctionKey(commandtext::Canonical(e.Phrase), policy)) ||
              (!group.empty() && alias_group_keys.contains(correctionKey(group, policy))) ||
              (!e.VariableTemplate.empty() && template_keys.contains(correctionKey(e.VariableTemplate, policy)));
  }
  return drop;
}

void FastTrackResolver::State::forgetCorrectedSpeechLocked(const CacheEntry& e, const CacheOwnerScope& scope) {
  if (!ttsCache) return;
  if (base::Error err = ttsCache->DeletePhrase(scope, e.Phrase, base::TrimUnicodeSpace(e.InputPolicyID))) {
    base::Logf("resolver: private TTS cache deletion remains pending: {}", err);
  }
}

std::vector<CacheEntry> FastTrackResolver::State::filterCacheEntriesForCorrectionsLocked(
    std::vector<CacheEntry> entries, const CacheOwnerScope& scope) {
  const std::vector<bool> drop = correctedCacheEntriesLocked(entries);
  std::vector<CacheEntry> kept;
  kept.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!drop[i]) {
      kept.push_back(std::move(entries[i]));
    } else {
      forgetCorrectedSpeechLocked(entries[i], scope);
    }
  }
  return kept;
}

bool FastTrackResolver::State::filterLoadedCacheForCorrectionsLocked() {
  if (!cacheFile) return false;
  const std::vector<bool> drop = correctedCacheEntriesLocked(cacheFile->Entries);
  if (std::find(drop.begin(), drop.end(), true) == drop.end()) return false;
  // A new record with the kept entries: the one held may be the write coordinator's.
  auto next = std::make_shared<CacheFile>();
  next->Version = cacheFile->Version;
  next->ContextHash = cacheFile->ContextHash;
  next->SemanticScopeVersion = cacheFile->SemanticScopeVersion;
  next->SemanticGameID = cacheFile->SemanticGameID;
  next->NeedsRebuild = cacheFile->NeedsRebuild;
  next->StarterGeneration = cacheFile->StarterGeneration;
  next->Entries.reserve(cacheFile->Entries.size());
  for (size_t i = 0; i < drop.size(); ++i) {
    if (!drop[i]) {
      next->Entries.push_back(cacheFile->Entries[i]);
    } else {
      forgetCorrectedSpeechLocked(cacheFile->Entries[i], cacheScope);
    }
  }
  cacheFile = std::move(next);
  return true;
}

}  // namespace ombrel::resolver
