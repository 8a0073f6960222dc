// A gateway answer that passed the resolution stage's checks is dispatched by its type to one
// handler, which decides what is executed, spoken and logged and where the engine goes next.
// Every handler re-checks its command's authorities before each effect: a command superseded
// by a newer one, a profile or an account change ends silently.
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/pipeline/response/reply_text.h"

namespace ombrel::engine {

void ResponseStage::installResponseHandling() {
  naturalCommandHandoffs h = *resolution_->currentCommandHandoffs();
  h.handleAIResponseWithTTSContextForOperation =
      [this](gateway::AIResponse& response, const std::string& transcript,
             const naturalCommandRef& op, int64_t networkMs, const ttsVariantRequestContext& speech,
             const gatewayResolveAuthority& authority) {
        return handleAIResponseWithTTSContextForOperation(response, transcript, networkMs, speech,
                                                          authority, op);
      };
  // The speech around a cloud answer: what is said while it is awaited, and the further
  // wordings of its reply that are fetched once its rules are learned.
  h.startThinkingProgress = [this](const base::Context& ctx, const naturalCommandRef& op,
                                   const std::string& commandID,
                                   std::function<bool()> stillCurrent) {
    if (op && op->streaming) return resolution_->startStreamingProgress(op);
    return speech_->startThinkingProgress(ctx, commandID, true, std::move(stillCurrent));
  };
  h.queueTTSVariantEnrichment = [this](const gateway::AIResponse& response,
                                       const ttsVariantRequestContext& speech,
                                       const gatewayResolveAuthority& authority) {
    speech_->queueTTSVariantEnrichmentFromGatewayResponseForAuthority(&response, speech, authority);
  };
  resolution_->SetNaturalCommandHandoffs(std::move(h));
}

void ResponseStage::correlateNaturalCommandOperation(const naturalCommandRef& op,
                                                const gateway::AIResponse& response) {
  if (!op) return;
  const std::string_view id = base::TrimUnicodeSpace(response.CommandID);
  if (!id.empty()) op->CommandID = std::string(id);
}

gatewayResolveAuthority ResponseStage::handleAIResponseWithTTSContextForOperation(
    gateway::AIResponse& response, const std::string& transcript,
    std::optional<int64_t> latencyMs, const ttsVariantRequestContext& speech,
    gatewayResolveAuthority authority, const naturalCommandRef& op) {
  authority.streamingOperation = op;
  // An answer to a clarification question teaches nothing: no learned rule and no cached
  // reply come of it.
  const bool clarificationAnswer = streaming_->answersStreamingClarification(op);
  if (clarificationAnswer) {
    response.NewRule.reset();
    response.LearningAllowed = false;
    response.InverseRule.reset();
  }
  gateway::AIResponse r = response;
  if (r.Type == "composite_action" && !zeroGatewayResolveAuthority(authority)) {
    authority.compositeCancellationScoped = true;
  }
  if (!resolution_->gatewayResolveAuthorityStillCurrent(authority)) return authority;
  normaliseGatewayActionTTS(r, speech.allowLongerResponses);
  if (!resolution_->gatewayResolveAuthorityStillCurrent(authority)) return authority;

  TTSRequest request;
  request.Text = r.TTSText;
  request.Variants = r.TTSVariants;
  request.resolveActivity = authority.resolveActivity;
  request = operationSpeechRequest(op, std::move(request));
  const int64_t latency = latencyMs.value_or(0);

  // Exact, case-sensitive types; anything else is malformed.
  static const std::map<std::string, aiResponseHandler, std::less<>> table{
      {"noop", &ResponseStage::handleNoopAIResponse},
      {"communication", &ResponseStage::handleCommunicationAIResponse},
      {"single_action", &ResponseStage::handleSingleActionAIResponse},
      {"composite_action", &ResponseStage::handleCompositeAIResponse},
      {"dynamic_action", &ResponseStage::handleDynamicActionAIResponse},
      {"multi_action", &ResponseStage::handleMultiActionAIResponse},
      {"unverified_action", &ResponseStage::handleUnverifiedAIResponse},
      {"lookup", &ResponseStage::handleLookupAIResponse},
  };
  const auto it = table.find(r.Type);
  if (it == table.end()) {
    base::Logf("[Gateway] unknown response type {}, treating as noop", base::Quote(r.Type));
    correlateNaturalCommandOperation(op, r);
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "malformed_response");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return authority;
  }
  correlateNaturalCommandOperation(op, r);
  std::vector<gatewayResolveAuthority> authorities{authority};
  (this->*(it->second))(r, transcript, std::move(request), latency, op, authorities);
  // A handler that refused to learn from the answer cleared its rules; the caller saves what
  // is left.
  response.NewRule = r.NewRule;
  response.InverseRule = r.InverseRule;
  const gatewayResolveAuthority& after = authorities.empty() ? authority : authorities.front();
  if (!clarificationAnswer) queueAIResponseTTSCache(r, transcript, speech, after);
  return after;
}

void ResponseStage::handleNoopAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                    TTSRequest request, int64_t latencyMs,
                                    const naturalCommandRef& op,
                                    std::vector<gatewayResolveAuthority>& authorities) {
  answerOnlyAIResponse("noop", false, r, transcript, std::move(request), latencyMs, op,
                       authorities);
}

void ResponseStage::handleCommunicationAIResponse(gateway::AIResponse& r,
                                             const std::string& transcript, TTSRequest request,
                                             int64_t latencyMs, const naturalCommandRef& op,
                                             std::vector<gatewayResolveAuthority>& authorities) {
  answerOnlyAIResponse("communication", true, r, transcript, std::move(request), latencyMs, op,
                       authorities);
}

void ResponseStage::answerOnlyAIResponse(const std::string& action, bool alwaysSpeak,
                                    const gateway::AIResponse& r, const std::string& transcript,
                                    TTSRequest request, int64_t latencyMs,
                                    const naturalCommandRef& op,
                                    const std::vector<gatewayResolveAuthority>& authorities) {
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  auto tracker = newCommandResponseTracker();
  ActionLogEntry e =
      newActionLogEntryWithCommandID(transcript, action, "gateway", true, latencyMs, r.CommandID);
  applyNaturalCommandOperation(&e, op, false);
  if (alwaysSpeak || !r.TTSText.empty()) {
    if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
    resolveResponse(tracker, request.Text);
    speech_->speakRequest(trackedRequest(tracker, std::move(request)));
  }
  appendActionLogEntryWithResponse(tracker, std::move(e));
  if (resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) {
    resolution_->setStateForOperation(op, EngineState::kListening);
  }
}

void ResponseStage::handleLookupAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                      TTSRequest request, int64_t latencyMs,
                                      const naturalCommandRef& op,
                                      std::vector<gatewayResolveAuthority>& authorities) {
  // The resolution stage already refused lookups that fail these tests; failing here means the
  // command went stale.
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities) || !r.Lookup ||
      !gateway::ValidLookupResult(&*r.Lookup) || !lookupResponseHasNoActionArtifacts(r) ||
      base::TrimUnicodeSpace(request.Text).empty()) {
    return;
  }
  auto tracker = newCommandResponseTracker();
  ActionLogEntry e =
      newActionLogEntryWithCommandID(transcript, "lookup", "lookup", true, latencyMs, r.CommandID);
  e.Outcome->Stage = "resolution";
  e.Outcome->Lane = "remote_ai";
  e.Outcome->Outcome = "resolved";
  e.Outcome->Durations.TimeToActionMs = 0;
  const gateway::LookupResult& l = *r.Lookup;
  LookupActionLogDetails details;
  details.Answer = l.Answer;
  details.Confidence = l.Confidence;
  for (const auto& s : l.Sources) details.Sources.push_back({s.Title, s.URL, s.Domain});
  details.RetrievedAt = l.RetrievedAt;
  details.SourceTime = l.SourceTime;
  details.ExpiresAt = l.ExpiresAt;
  details.Cache = l.Cache;
  e.Lookup = std::move(details);
  applyNaturalCommandOperation(&e, op, false);
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  resolveResponse(tracker, request.Text);
  speech_->speakRequest(trackedRequest(tracker, std::move(request)));
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  appendActionLogEntryWithResponse(tracker, std::move(e));
  if (resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) {
    resolution_->setStateForOperation(op, EngineState::kListening);
  }
}

}  // namespace ombrel::engine
