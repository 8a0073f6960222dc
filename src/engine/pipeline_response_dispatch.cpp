// A gateway answer that passed the resolution stage's checks is dispatched by its type to one
// handler, which decides what is executed, spoken and logged and where the engine goes next.
// Every handler re-checks its command's authorities before each effect: a command superseded
// by a newer one, a profile or an account change ends silently.
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "base/quote.h"
#include "engine/gateway_resolve_checks.h"
#include "engine/pipeline.h"
#include "engine/reply_text.h"
#include "engine/text_trim.h"

namespace ombrel::engine {

bool zeroAuthority(const gatewayResolveAuthority& a) {
  return a.accountID.empty() && a.sessionRevision.empty() && a.profileID.empty() &&
         a.bindingSetID.empty() && a.gameID.empty() && !a.accountScoped && !a.sessionScoped &&
         !a.profileScoped && !a.tokenPinned && !a.localControl && !a.execution &&
         !a.resolveActivity && a.policyGeneration == 0 && a.profileGeneration == 0;
}

void Pipeline::installResponseHandling() {
  naturalCommandHandoffs h = *currentCommandHandoffs();
  h.handleAIResponseWithTTSContextForOperation =
      [this](const gateway::AIResponse& response, const std::string& transcript,
             const naturalCommandRef& op, int64_t networkMs, const ttsVariantRequestContext& speech,
             const gatewayResolveAuthority& authority) {
        return handleAIResponseWithTTSContextForOperation(response, transcript, networkMs, speech,
                                                          authority, op);
      };
  SetNaturalCommandHandoffs(std::move(h));
}

void Pipeline::correlateNaturalCommandOperation(const naturalCommandRef& op,
                                                const gateway::AIResponse& response) {
  if (!op) return;
  const std::string_view id = TrimSpace(response.CommandID);
  if (!id.empty()) op->CommandID = std::string(id);
}

gatewayResolveAuthority Pipeline::handleAIResponseWithTTSContextForOperation(
    const gateway::AIResponse& response, const std::string& transcript,
    std::optional<int64_t> latencyMs, const ttsVariantRequestContext& speech,
    gatewayResolveAuthority authority, const naturalCommandRef& op) {
  authority.streamingOperation = op;
  // Streaming sessions (and with them clarification answers) are not served yet, so every
  // answer reaching this point came from a REST resolve.
  gateway::AIResponse r = response;
  if (r.Type == "composite_action" && !zeroAuthority(authority)) {
    authority.compositeCancellationScoped = true;
  }
  if (!gatewayResolveAuthorityStillCurrent(authority)) return authority;
  normaliseGatewayActionTTS(r, speech.allowLongerResponses);
  if (!gatewayResolveAuthorityStillCurrent(authority)) return authority;

  TTSRequest request;
  request.Text = r.TTSText;
  request.Variants = r.TTSVariants;
  request.resolveActivity = authority.resolveActivity;
  if (op && op->fillerQualification) {
    request.fillerQualification = op->fillerQualification;
    request.fillerQualificationCommandID = op->CommandID;
  }
  const int64_t latency = latencyMs.value_or(0);

  // Exact, case-sensitive types; anything else is malformed.
  static const std::map<std::string, aiResponseHandler, std::less<>> table{
      {"noop", &Pipeline::handleNoopAIResponse},
      {"communication", &Pipeline::handleCommunicationAIResponse},
      {"single_action", &Pipeline::handleSingleActionAIResponse},
      {"composite_action", &Pipeline::handleCompositeAIResponse},
      {"dynamic_action", &Pipeline::handleDynamicActionAIResponse},
      {"multi_action", &Pipeline::handleMultiActionAIResponse},
      {"unverified_action", &Pipeline::handleUnverifiedAIResponse},
      {"lookup", &Pipeline::handleLookupAIResponse},
  };
  const auto it = table.find(r.Type);
  if (it == table.end()) {
    base::Logf("[Gateway] unknown response type {}, treating as noop", base::Quote(r.Type));
    correlateNaturalCommandOperation(op, r);
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "malformed_response");
    setStateForOperation(op, EngineState::kListening);
    return authority;
  }
  correlateNaturalCommandOperation(op, r);
  std::vector<gatewayResolveAuthority> authorities{authority};
  (this->*(it->second))(r, transcript, std::move(request), latency, op, authorities);
  const gatewayResolveAuthority& after = authorities.empty() ? authority : authorities.front();
  queueAIResponseTTSCache(r, transcript, speech, after);
  return after;
}

void Pipeline::handleNoopAIResponse(const gateway::AIResponse& r, const std::string& transcript,
                                    TTSRequest request, int64_t latencyMs,
                                    const naturalCommandRef& op,
                                    std::vector<gatewayResolveAuthority>& authorities) {
  answerOnlyAIResponse("noop", false, r, transcript, std::move(request), latencyMs, op,
                       authorities);
}

void Pipeline::handleCommunicationAIResponse(const gateway::AIResponse& r,
                                             const std::string& transcript, TTSRequest request,
                                             int64_t latencyMs, const naturalCommandRef& op,
                                             std::vector<gatewayResolveAuthority>& authorities) {
  answerOnlyAIResponse("communication", true, r, transcript, std::move(request), latencyMs, op,
                       authorities);
}

void Pipeline::answerOnlyAIResponse(const std::string& action, bool alwaysSpeak,
                                    const gateway::AIResponse& r, const std::string& transcript,
                                    TTSRequest request, int64_t latencyMs,
                                    const naturalCommandRef& op,
                                    const std::vector<gatewayResolveAuthority>& authorities) {
  if (!gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  auto tracker = newCommandResponseTracker();
  ActionLogEntry e =
      newActionLogEntryWithCommandID(transcript, action, "gateway", true, latencyMs, r.CommandID);
  applyNaturalCommandOperation(&e, op, false);
  if (alwaysSpeak || !r.TTSText.empty()) {
    if (!gatewayResolveAuthoritiesStillCurrent(authorities)) return;
    resolveResponse(tracker, request.Text);
    speakRequest(trackedRequest(tracker, std::move(request)));
  }
  appendActionLogEntryWithResponse(tracker, std::move(e));
  if (gatewayResolveAuthoritiesStillCurrent(authorities)) {
    setStateForOperation(op, EngineState::kListening);
  }
}

void Pipeline::handleLookupAIResponse(const gateway::AIResponse& r, const std::string& transcript,
                                      TTSRequest request, int64_t latencyMs,
                                      const naturalCommandRef& op,
                                      std::vector<gatewayResolveAuthority>& authorities) {
  // The resolution stage already refused lookups that fail these tests; failing here means the
  // command went stale.
  if (!gatewayResolveAuthoritiesStillCurrent(authorities) || !r.Lookup ||
      !gateway::ValidLookupResult(&*r.Lookup) || !lookupResponseHasNoActionArtifacts(r) ||
      TrimSpace(request.Text).empty()) {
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
  if (!gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  resolveResponse(tracker, request.Text);
  speakRequest(trackedRequest(tracker, std::move(request)));
  if (!gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  appendActionLogEntryWithResponse(tracker, std::move(e));
  if (gatewayResolveAuthoritiesStillCurrent(authorities)) {
    setStateForOperation(op, EngineState::kListening);
  }
}

// Composite and multi-action answers are not executed yet: they are refused as not allowed,
// so the player is never left believing that something ran.
void Pipeline::handleCompositeAIResponse(const gateway::AIResponse& r,
                                         const std::string& transcript, TTSRequest,
                                         int64_t, const naturalCommandRef& op,
                                         std::vector<gatewayResolveAuthority>& authorities) {
  refuseUnsupportedAIResponse(r.Type, transcript, op, authorities);
}

void Pipeline::handleMultiActionAIResponse(const gateway::AIResponse& r,
                                           const std::string& transcript, TTSRequest, int64_t,
                                           const naturalCommandRef& op,
                                           std::vector<gatewayResolveAuthority>& authorities) {
  refuseUnsupportedAIResponse(r.Type, transcript, op, authorities);
}

void Pipeline::refuseUnsupportedAIResponse(const std::string& type, const std::string& transcript,
                                           const naturalCommandRef& op,
                                           const std::vector<gatewayResolveAuthority>& authorities) {
  if (!gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  base::Logf("[Gateway] blocked {} (not supported)", type);
  appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                           "policy_blocked");
  if (!gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  speakCopy("action_not_bound");
  setStateForOperation(op, EngineState::kListening);
}

}  // namespace ombrel::engine
