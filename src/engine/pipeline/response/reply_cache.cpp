// Replies the gateway lets the client learn are kept in the resolver's speech-text cache under
// every phrase that should produce them, so a later local hit speaks the same reply. Stored on a
// background task: the command never waits for it.
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/pipeline/response/reply_cache.h"
#include "engine/pipeline/speech/speech_variant_enrichment.h"

namespace ombrel::engine {
namespace {

bool blankText(const std::string& s) { return base::TrimUnicodeSpace(s).empty(); }

bool emptyContext(const ttsVariantRequestContext& c) {
  return c.gameID.empty() && c.personalityID.empty() && c.personalityPrompt.empty() &&
         c.provider.empty() && c.speechLocale.empty() && c.responseLocale.empty() &&
         c.bindingSetID.empty() && c.bindingHash.empty() && !c.allowLongerResponses &&
         c.inputPolicyID.empty() && c.outputPolicyID.empty() && c.producerPolicyID.empty() &&
         c.producerPolicyIDs.empty() && c.outputProducerPolicyIDs.empty();
}

}  // namespace

std::optional<gateway::AIResponse> gatewayResponseForTTSCache(const gateway::AIResponse* r) {
  if (!r || !r->LearningAllowed || r->Type == "noop" || r->Type == "lookup") return std::nullopt;
  // Only what caching reads, copied, so the handler's later changes cannot reach the task.
  gateway::AIResponse s;
  s.Type = r->Type;
  s.LearningAllowed = r->LearningAllowed;
  s.TTSText = r->TTSText;
  s.TTSVariants = r->TTSVariants;
  s.ProducerPolicyID = r->ProducerPolicyID;
  s.NewRule = r->NewRule;
  s.TTSSeed = r->TTSSeed;
  s.PolicySnapshot = r->PolicySnapshot;
  return s;
}

std::vector<std::string> dedupeTTSCachePhrases(const std::vector<std::string>& phrases) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& p : phrases) {
    const std::string_view t = base::TrimUnicodeSpace(p);
    if (t.empty()) continue;
    if (!seen.insert(base::ToLowerSimple(t)).second) continue;
    out.emplace_back(t);
  }
  return out;
}

void ResponseStage::queueAIResponseTTSCache(const gateway::AIResponse& response,
                                       const std::string& transcript,
                                       const ttsVariantRequestContext& speech,
                                       const gatewayResolveAuthority& authority) {
  std::optional<gateway::AIResponse> snapshot = gatewayResponseForTTSCache(&response);
  if (!snapshot) return;
  if (!resolution_->mutateForGatewayResolveAuthority([] {}, authority)) return;
  std::shared_lock life(locks_.lifecycleMutationMu);
  if (run_.stopped.load() != 0) return;
  run_.tasks.Go([this, snapshot = std::move(*snapshot), transcript, speech, authority] {
    static_cast<void>(cacheAIResponseTTSForAuthority(snapshot, transcript, speech, authority));
  });
}

bool ResponseStage::cacheAIResponseTTSForAuthority(const gateway::AIResponse& r,
                                              const std::string& transcript,
                                              ttsVariantRequestContext c,
                                              const gatewayResolveAuthority& authority) {
  if (!r.LearningAllowed || r.TTSText.empty() || transcript.empty()) return true;
  if (r.PolicySnapshot && !producerAllowed(r.ProducerPolicyID, r.PolicySnapshot->ProducerPolicyIDs)) {
    return true;
  }
  std::shared_ptr<Resolver> cacheResolver;
  {
    std::shared_lock lk(locks_.mu);
    const bool wasEmpty = emptyContext(c);
    if (blankText(c.inputPolicyID)) c.inputPolicyID = resolution_->resolvePolicyLocked().InputPolicyID;
    if (blankText(c.outputPolicyID)) c.outputPolicyID = resolution_->resolvePolicyLocked().OutputPolicyID;
    if (c.producerPolicyIDs.empty()) c.producerPolicyIDs = resolution_->resolvePolicyLocked().ProducerPolicyIDs;
    if (c.outputProducerPolicyIDs.empty()) {
      c.outputProducerPolicyIDs = resolution_->resolvePolicyLocked().OutputProducerPolicyIDs;
    }
    if (blankText(c.gameID)) c.gameID = profile_.gameID;
    if (blankText(c.personalityID)) c.personalityID = profile_.personalityID;
    if (blankText(c.personalityPrompt)) c.personalityPrompt = profile_.personalityPrompt;
    if (blankText(c.provider)) c.provider = profile_.ttsProvider;
    if (blankText(c.responseLocale) && !blankText(c.speechLocale)) c.responseLocale = c.speechLocale;
    if (blankText(c.speechLocale)) c.speechLocale = profile_.speechLocale;
    if (blankText(c.responseLocale)) c.responseLocale = profile_.responseLocale;
    if (wasEmpty) c.allowLongerResponses = profile_.allowLongerResponses;
    cacheResolver = components_.resolver;
  }
  if (!cacheResolver) return true;

  std::vector<std::string> phrases = dedupeTTSCachePhrases({transcript});
  auto add = [&](const std::string& phrase) {
    phrases.push_back(phrase);
    phrases = dedupeTTSCachePhrases(phrases);
  };
  if (r.TTSSeed) add(r.TTSSeed->Phrase);
  if (r.NewRule) add(r.NewRule->Phrase);

  const std::string personality(base::TrimUnicodeSpace(c.personalityID));
  const std::string game(base::TrimUnicodeSpace(c.gameID));
  const std::string promptHash = ttsPersonalityVariantPromptHash(
      c.personalityPrompt, c.responseLocale, c.allowLongerResponses, c.outputPolicyID);
  const std::string provider(base::TrimUnicodeSpace(c.provider));
  const std::vector<std::string> variants =
      r.TTSVariants.empty() ? std::vector<std::string>{r.TTSText} : r.TTSVariants;

  base::Error failed;
  const bool ran = resolution_->mutateForGatewayResolveAuthority(
      [&] {
        for (const std::string& phrase : phrases) {
          failed = cacheTTSVariantsForAuthority(cacheResolver, phrase, personality, authority,
                                                game, promptHash, provider, c.responseLocale,
                                                c.inputPolicyID, c.outputPolicyID,
                                                c.producerPolicyIDs, c.outputProducerPolicyIDs,
                                                variants);
          if (failed) return;
        }
      },
      authority);
  return ran && !failed;
}

}  // namespace ombrel::engine
