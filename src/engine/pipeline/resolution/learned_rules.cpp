// Learned rules from cloud answers: which of an answer's rules are saved, what they hold, and
// the store call. Every save runs through the command's guarded mutation, so no rule lands in
// the cache of an account or profile the command no longer belongs to.
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/speech/speech_variant_enrichment.h"

namespace ombrel::engine {

bool ResolutionStage::safeGatewayLearnRule(const gateway::NewRule* rule) {
  if (!rule) return false;
  if (!rule->Composite) return base::TrimmedLowerASCII(rule->ActionType) != "composite_action";
  return base::TrimmedLowerASCII(rule->ActionType) == "composite_action" &&
         preflightCompositeActions(rule->Composite->Actions, rule->Composite->InterActionDelayMs);
}

bool ResolutionStage::safeInverseLearnRule(const gateway::NewRule* rule) {
  return rule && !base::TrimUnicodeSpace(rule->Phrase).empty() && !base::TrimUnicodeSpace(rule->ActionID).empty() &&
         safeGatewayLearnRule(rule) && hasKnownBindingAction(rule->ActionID);
}

gateway::NewRule ResolutionStage::contextualGatewayLearnRule(
    const gateway::AIResponse& r, const std::optional<gateway::PreviousContext>& previous,
    gateway::NewRule rule) {
  if (!gatewayResponseUsesPreviousContext(&r, previous) || base::TrimUnicodeSpace(rule.ActionID).empty() ||
      base::TrimmedUnicode(rule.ActionType) != "single_action" || !hasKnownBindingAction(rule.ActionID)) {
    return rule;
  }
  rule.Contextual = true;
  rule.BeforeActionID = base::TrimmedUnicode(previous->ActionID);
  rule.BeforePhrase = base::TrimmedUnicode(previous->Phrase);
  rule.BeforeSource = base::TrimmedUnicode(previous->Source);
  return rule;
}

base::Error ResolutionStage::saveGatewayLearnedRule(const std::string& profileID,
                                             const gateway::NewRule& rule,
                                             const ttsVariantRequestContext& speech) {
  std::shared_ptr<gateway::LearnedRuleStore> store;
  {
    std::shared_lock lk(locks_.mu);
    store = components_.ruleStore;
  }
  return SaveLearnedRuleOf(store, profileID, rule, speech.personalityID, speech.gameID,
                           ttsPersonalityVariantPromptHash(speech.personalityPrompt, speech.responseLocale, speech.allowLongerResponses, speech.outputPolicyID), speech.provider, speech.responseLocale);
}

bool ResolutionStage::saveLearnedRuleUnderAuthority(const std::string& logLabel,
                                             const std::string& profileID, gateway::NewRule rule,
                                             const ttsVariantRequestContext& speech,
                                             const gatewayResolveAuthority& a) {
  rule = gatewayLearnRuleWithLocales(std::move(rule), speech);
  base::Error err;
  const bool ran = mutateForGatewayResolveAuthority(
      [&] {
        err = saveGatewayLearnedRule(profileID, rule, speech);
        if (!err) core_.emit("ombrel:cache-updated", nlohmann::json{{"profileId", profileID}});
      },
      a);
  if (ran && err) base::Logf("[Gateway] {}: {}", logLabel, err.Message());
  return ran;
}

bool ResolutionStage::saveGatewayResponseLearningRulesForAuthority(
    const std::string& profileID, const gateway::AIResponse* r,
    const std::optional<gateway::PreviousContext>& previous,
    const ttsVariantRequestContext& speech, const gatewayResolveAuthority& a) {
  {
    std::shared_lock lk(locks_.mu);
    if (!r || !r->LearningAllowed || r->Type == "noop" || !components_.ruleStore) return true;
  }
  const bool usedPrevious = gatewayResponseUsesPreviousContext(r, previous);
  if (r->NewRule && safeGatewayLearnRule(&*r->NewRule)) {
    gateway::NewRule rule = gatewayLearnRuleWithGenericText(r->TTSSeed ? &*r->TTSSeed : nullptr,
                                                            *r->NewRule);
    rule = contextualGatewayLearnRule(*r, previous, std::move(rule));
    if (!saveLearnedRuleUnderAuthority("save learned rule", profileID, std::move(rule), speech, a)) {
      return false;
    }
  }
  if (r->InverseRule && !usedPrevious && safeInverseLearnRule(&*r->InverseRule)) {
    gateway::NewRule rule = gatewayLearnRuleWithGenericText(nullptr, *r->InverseRule);
    if (!saveLearnedRuleUnderAuthority("save inverse learned rule", profileID, std::move(rule),
                                       speech, a)) {
      return false;
    }
  }
  return true;
}

}  // namespace ombrel::engine
