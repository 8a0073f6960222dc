// After a learned-cache command succeeded locally: the resolver learns which entry was used
// (and may promote a generated starter phrase), the hit is offered to the speech-variant
// enrichment, and a reply left to this step is spoken, at once or once a fresh variant
// arrives. Every step re-checks the command's authority; a stale one ends it silently.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/interfaces/capabilities.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/pipeline/response/local_execution.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/response/reply_text.h"

namespace ombrel::engine {

void ResponseStage::commitAndEnrichSuccessfulLocalNaturalResolution(
    const std::string& transcript, const naturalCommandRef& op, bool deferTTS,
    const std::vector<gatewayResolveAuthority>& authorities, const ResolveResult& result) {
  if (!op || !isLearnedCacheNaturalHit(result) ||
      !resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) {
    return;
  }
  if (!resolution_->gatewayResolveAuthorityStillCurrent(op->Authority)) return;
  commitSelectedPrivateCacheEntryForOperation(op, result);
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities) ||
      !resolution_->gatewayResolveAuthorityStillCurrent(op->Authority)) {
    return;
  }
  std::shared_ptr<base::Channel<std::string>> variants =
      speech_->queueTTSVariantEnrichmentFromLocalHitForAuthority(transcript, result, op->Authority);
  if (!deferTTS || !resolution_->gatewayResolveAuthorityStillCurrent(op->Authority)) return;

  const bool composite = result.Composite.has_value();
  if (variants) {
    bool longer;
    {
      std::shared_lock lk(locks_.mu);
      longer = profile_.allowLongerResponses;
    }
    if (!composite) resolution_->setStateForOperation(op, EngineState::kListening);
    gatewayResolveAuthority authority = op->Authority;
    if (op->streaming) authority.streamingOperation = op;
    run_.tasks.Go([this, variants, fallback = result.GenericTTSText, longer,
                   tracker = op->responseTracker, authority]() mutable {
      speakDeferredActionTTSForAuthorityWithResponse(std::move(variants), fallback, longer,
                                                     std::move(tracker), std::move(authority));
    });
    return;
  }

  if (!resolution_->gatewayResolveAuthorityStillCurrent(op->Authority)) return;
  bool longer;
  uint64_t revision;
  {
    std::shared_lock lk(locks_.mu);
    longer = profile_.allowLongerResponses;
    revision = run_.stateRevision;
  }
  if (op->streaming) {
    resolution_->setStateForOperation(op, EngineState::kListening);
  } else if (composite) {
    // The composite's end already returned to listening; a newer state owns the engine.
    if (!core_.transitionStateRevision(revision, EngineState::kListening, EngineState::kSpeaking,
                                          {op->Authority})) {
      return;
    }
  } else {
    resolution_->setStateForOperation(op, EngineState::kSpeaking);
  }
  const std::string text = normaliseActionTTSForProfile(result.GenericTTSText, longer);
  resolveResponse(op->responseTracker, text);
  TTSRequest request;
  request.Text = text;
  speech_->speakRequest(
      operationSpeechRequest(op, trackedRequest(op->responseTracker, std::move(request))));
}

void ResponseStage::commitSelectedPrivateCacheEntryForOperation(const naturalCommandRef& op,
                                                           const ResolveResult& result) {
  if (!op || !result.PrivateCacheSelection) return;
  const gatewayResolveAuthority& a = op->Authority;
  bool promoted = false;
  resolution_->mutateForGatewayResolveAuthority(
      [&] {
        std::shared_ptr<Resolver> r;
        std::string profile, bindingSet;
        {
          std::shared_lock lk(locks_.mu);
          r = components_.resolver;
          profile = base::TrimmedUnicode(profile_.activeProfileID);
          bindingSet = base::TrimmedUnicode(profile_.activeBindingSetID);
        }
        // The player switched profile or binding set since the command started.
        if (profile != base::TrimmedUnicode(a.profileID) || bindingSet != base::TrimmedUnicode(a.bindingSetID)) {
          return;
        }
        promoted = TryCommitSelectedPrivateCacheEntry(r, profile, bindingSet, result);
      },
      a);
  if (promoted && !result.StarterMatcherKind.empty()) {
    core_.emit("ombrel:starter-promoted", result.StarterMatcherKind);
  }
}

void ResponseStage::speakDeferredActionTTSForAuthorityWithResponse(
    std::shared_ptr<base::Channel<std::string>> texts, const std::string& fallback,
    bool longerResponses, std::shared_ptr<actionLogResponseTracker> tracker,
    gatewayResolveAuthority authority) {
  if (!texts || !resolution_->gatewayResolveAuthorityStillCurrent(authority)) return;
  // The enrichment delivers or closes within its own limit; a stop must not wait for it.
  base::Result<std::string> received = texts->Receive(run_.stopCh.ctx);
  if (!received && !base::Is(received.error(), base::ChannelClosed())) return;
  if (!resolution_->gatewayResolveAuthorityStillCurrent(authority)) return;
  const std::string chosen =
      received && !base::TrimmedUnicode(*received).empty() ? *received : fallback;
  const std::string text = normaliseActionTTSForProfile(chosen, longerResponses);
  resolveResponse(tracker, text);
  const naturalCommandRef& op = authority.streamingOperation;
  if (!op) core_.setState(EngineState::kSpeaking);
  TTSRequest request;
  request.Text = text;
  speech_->speakRequest(operationSpeechRequest(op, trackedRequest(tracker, std::move(request))));
}

}  // namespace ombrel::engine
