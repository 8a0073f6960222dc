// The cloud resolve of one natural command that local resolution could not settle: gateway
// admission, the request, the call within the budget, the checks an answer must pass, and what
// each outcome does. Every step that acts after the call is fenced by the slot, then the
// authority.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <unordered_set>

#include "base/crypto/uuid.h"
#include "base/errors/log.h"
#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/gateway/gateway_error.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"

namespace ombrel::engine {
namespace {

constexpr const char* kBuiltInWakeWords[] = {"hey ombrel", "ok ombrel", "okay ombrel", "ombrel"};

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

}  // namespace

bool ResolutionStage::canUseGateway() {
  std::function<std::string()> account;
  {
    std::shared_lock lk(locks_.mu);
    account = accountIDProvider;
  }
  return !account || !blank(account());
}

bool ResolutionStage::canUseGatewayForOperation(const naturalCommandRef&) { return canUseGateway(); }
bool ResolutionStage::canUseGatewayDryRun() { return canUseGateway(); }

gateway::ResolveRequest ResolutionStage::buildNaturalResolveRequest(const std::string& text,
                                                             const naturalCommandRef& op,
                                                             const std::string& commandID,
                                                             std::string& profileIDOut) {
  gateway::ResolveRequest q;
  q.CommandID = commandID;
  q.ProtocolVersion = 1;
  q.LookupCapability = op ? op->lookupCapability : 0;
  q.RequestPurpose = gateway::kRequestPurposeLiveCommand;
  q.Transcript = text;
  {
    std::shared_lock lk(locks_.mu);
    profileIDOut = profile_.activeProfileID;
    q.ProfileID = profile_.activeProfileID;
    q.ProfileName = profile_.activeProfileName;
    q.SessionStartTime = profile_.sessionStartTime;
    std::vector<std::string> words;
    const auto [systemWord, profileWord] = listening_->wakeWordsLocked();
    for (const std::string& w : {std::string(base::TrimUnicodeSpace(systemWord)),
                                 std::string(base::TrimUnicodeSpace(profileWord))}) {
      words.push_back(base::ToLowerSimple(w));
    }
    for (const char* w : kBuiltInWakeWords) words.emplace_back(w);
    std::unordered_set<std::string> seen;
    for (auto& w : words) {
      if (!w.empty() && seen.insert(w).second) q.WakeWords.push_back(w);
    }
    q.GameID = profile_.gameID;
    q.GameContent = gateway::CloneContent(profile_.gameContent);
    q.PersonalityID = profile_.personalityID;
    q.PersonalityPrompt = profile_.personalityPrompt;
    q.SpeechLocale = profile_.speechLocale;
    q.ResponseLocale = profile_.responseLocale;
    q.InputContextID = resolvePolicy.InputContextID;
    q.InputPolicyID = resolvePolicy.InputPolicyID;
    q.OutputPolicyID = resolvePolicy.OutputPolicyID;
    q.BindingSetID = profile_.activeBindingSetID;
    resolverRequestSnapshot snap =
        buildResolverRequestSnapshot(profile_.bindings, profile_.alwaysConfirmActions);
    q.Bindings = std::move(snap.bindings);
    q.ResolutionFacts = std::move(snap.facts);
    q.ActionHistory = response_->actionHistoryLocked();
    if (const auto& sequence = response_->sequenceStateLocked();
        profile_.sequencesEnabled && sequence) {
      q.SequenceStatus = gateway::SequenceStatus{sequence->Name, sequence->StepIndex};
    }
    q.SequencesEnabled = profile_.aiSequencesEnabled;
    q.AllowLongerResponses = profile_.allowLongerResponses;
    q.AllowUnverifiedActions = profile_.allowUnverified;
    q.AddressMeAs = profile_.addressMeAs;
    q.TTSProvider = profile_.ttsProvider;
  }
  q.PreviousContext = previousContextForGateway(nowForOutcome());
  q.ActiveWindow = activeWindowTitle();
  return q;
}

std::string ResolutionStage::actionableGatewayResponseRejectionCategory(const gateway::AIResponse* r) {
  if (!r) return "malformed_response";
  if (r->Type == "single_action") {
    if (!parseCommands<gateway::SingleActionCommand>(r->Commands)) return "malformed_response";
    return actionableBoundGatewayResponse(r) ? "" : "policy_blocked";
  }
  if (r->Type == "composite_action") {
    auto cmd = parseCommands<gateway::CompositeActionCommand>(r->Commands);
    if (!cmd) return "malformed_response";
    return preflightCompositeActions(cmd->Actions, cmd->InterActionDelayMs) ? "" : "policy_blocked";
  }
  if (r->Type == "multi_action") {
    if (!parseCommands<gateway::MultiActionCommand>(r->Commands)) return "malformed_response";
    return actionableBoundGatewayResponse(r) ? "" : "policy_blocked";
  }
  return "";
}

void ResolutionStage::resolveViaGatewayForOperation(const std::string& text, const naturalCommandRef& op) {
  const uint64_t owned = op ? op->processingStateRevision : 0;
  if (owned != 0 && !core_.processingStateRevisionStillCurrent(owned)) return;
  std::shared_ptr<gateway::Client> client;
  {
    std::shared_lock lk(locks_.mu);
    client = components_.gateway;
  }
  if (!client) {
    if (owned != 0) {
      core_.releaseProcessingStateRevision(owned);
    } else {
      setStateForOperation(op, EngineState::kListening);
    }
    return;
  }
  gatewayResolveAuthority authority =
      op ? op->Authority : captureGatewayResolveAuthorityWithToken(true);
  std::string commandID = op ? std::string(base::TrimUnicodeSpace(op->CommandID)) : std::string();
  if (commandID.empty()) commandID = base::NewUUID().value_or("");

  auto [slotCtx, seq] = beginGatewayResolveForOperation(op);
  // A streaming command finishes its own request, not whichever holds its ordinal by then.
  struct Finish {
    ResolutionStage* p;
    uint64_t seq;
    const naturalCommandRef& op;
    ~Finish() {
      if (op && op->streaming) {
        p->finishStreamingResolve(op);
      } else {
        p->finishGatewayResolve(seq);
      }
    }
  } finish{this, seq, op};
  auto listen = [&] { setStateForOperation(op, EngineState::kListening); };

  if ((authority.accountScoped && authority.accountID.empty()) ||
      (authority.sessionScoped && authority.sessionRevision.empty())) {
    if (owned == 0) listen();
    return;
  }
  const base::Context requestCtx = gatewayResolveRequestContextForAuthority(slotCtx, client, authority);
  if (!gatewayResolveStillCurrent(seq, &authority)) return;
  watchGatewayResolveAuthority(requestCtx, seq, authority);

  gateway::ResolvePolicySnapshot policy = CurrentResolvePolicySnapshot();
  if (!gateway::ValidResolvePolicySnapshot(policy)) {
    response_->appendTerminalCommandOutcomeWithResponse(text, "gateway", op, "resolution_failed",
                                             "language_policy_unavailable");
    listen();
    return;
  }
  std::string profileID;
  gateway::ResolveRequest req = buildNaturalResolveRequest(text, op, commandID, profileID);
  const streamingRequestRef streamed = op ? op->streaming : nullptr;
  bool answeringQuestion = false;
  if (streamed) {
    // An answer to a question goes out as the question's own request under its new ID.
    streamingCoordinatorRef c = streaming_->streamingCoordinator();
    std::lock_guard cl(c->mu);
    if (!streamed->clarificationID.empty()) {
      answeringQuestion = true;
      req = streamed->request;
      req.CommandID = commandID;
    }
  }
  const auto start = nowForOutcome();
  authority.resolveActivity = beginResolveActivity(seq);
  // A qualification run binds to the next command that goes to the cloud: its answer is held
  // at the run's gate, never longer than the command's own budget.
  base::Context callCtx = requestCtx;
  base::CancelFunc releaseCallCtx;
  std::shared_ptr<fillerQualificationLease> qualification;
  if (auto harness = speech_->currentFillerQualification()) qualification = harness->bind(commandID);
  if (qualification) {
    base::CancelableContext limited = base::WithTimeout(requestCtx, resolveBudget);
    callCtx = limited.ctx;
    releaseCallCtx = limited.cancel;
    if (op) op->fillerQualification = qualification;
  }
  const base::ScopeExit releaseLimit{[&] {
    if (releaseCallCtx) releaseCallCtx();
  }};
  auto resolve = [&](std::chrono::nanoseconds budget) {
    return streamed ? streaming_->streamNaturalCommand(callCtx, client, op, budget, req)
                    : resolveNaturalCommandWithRetry(callCtx, *client, budget, req, ctx_.clock);
  };
  // Progress speech while the cloud works: a streaming command's own, otherwise a thinking
  // filler, which is English only.
  auto startProgress = [&]() -> std::function<void()> {
    auto h = currentCommandHandoffs();
    if (!h->startThinkingProgress || (!streamed && req.ResponseLocale != "en-US")) return nullptr;
    return h->startThinkingProgress(callCtx, op, commandID, [this, seq, authority] {
      return gatewayResolveStillCurrent(seq, &authority);
    });
  };
  auto stopProgress = [](std::function<void()>& stop) {
    if (stop) stop();
    stop = nullptr;
  };

  std::function<void()> progress = startProgress();
  base::Result<gateway::AIResponse> answer = resolve(resolveBudget);
  if (qualification) {
    if (answer) {
      if (base::Error held = qualification->answer(callCtx)) answer = base::Fail(held);
    }
    qualification->finishResolve(answer ? base::Error{} : answer.error());
  }
  stopProgress(progress);
  const bool typed = op && !op->spoken;
  if (!answer && typed) {
    const auto* g = base::As<gateway::GatewayError>(answer.error());
    if (g && g->StatusCode == 409 && g->Code == "language_policy_changed" && g->PolicySnapshot &&
        !g->PolicySnapshot->LookupCapability &&
        policySnapshotMatchesResolveContext(req.GameID, req.SpeechLocale, req.ResponseLocale,
                                            req.InputContextID, *g->PolicySnapshot) &&
        gatewayResolveStillCurrent(seq, &authority) &&
        nowForOutcome() - start < resolveBudget) {
      policy = *g->PolicySnapshot;
      req.CommandID = base::NewUUID().value_or("");
      op->CommandID = req.CommandID;
      streaming_->replaceRejectedStreamingTurn(op, req.CommandID);
      req.InputPolicyID = policy.InputPolicyID;
      req.OutputPolicyID = policy.OutputPolicyID;
      if (streamed) progress = startProgress();
      const auto left = resolveBudget - (nowForOutcome() - start);
      answer = resolve(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
      stopProgress(progress);
    }
  }
  const int64_t networkMs = std::max<int64_t>(elapsedOutcomeMs(start), 0);
  if (op) op->durations.NetworkAPIMs = networkMs;

  if (!answer) {
    const base::Error& err = answer.error();
    finishResolveActivity(authority.resolveActivity.get());
    if (base::Is(err, base::ContextCanceled())) return;
    if (!gatewayResolveStillCurrent(seq, &authority)) return;
    const auto* g = base::As<gateway::GatewayError>(err);
    if (g && g->StatusCode == 426 && g->Code == "app_version_unsupported") {
      response_->appendTerminalCommandOutcomeWithResponse(text, "gateway", op, "resolution_failed",
                                               "app_version_unsupported");
      const std::string message = speakResolutionCopy("upgrade_required");
      core_.emit("ombrel:error", nlohmann::json{{"source", "gateway"}, {"message", message}});
      listen();
      return;
    }
    if (g && g->StatusCode == 409 && g->Code == "language_policy_changed" && g->PolicySnapshot) {
      if (op && op->spoken &&
          policySnapshotMatchesResolveContext(req.GameID, req.SpeechLocale, req.ResponseLocale,
                                              req.InputContextID, *g->PolicySnapshot)) {
        SetResolvePolicySnapshot(*g->PolicySnapshot);
      }
      response_->appendTerminalCommandOutcomeWithResponse(text, "gateway", op, "resolution_failed",
                                               "language_policy_changed");
      listen();
      return;
    }
    core_.telemetryEmit("Pipeline Error", TelemetryMetadata{{"error", err.Message()}});
    response_->appendTerminalCommandOutcomeWithResponse(text, "gateway", op, "resolution_failed",
                                             "gateway_unavailable");
    base::Logf("[Gateway] resolve error: {}", err.Message());
    speakResolutionCopy("server_unavailable");
    listen();
    return;
  }

  gateway::AIResponse& r = *answer;
  if (!claimGatewayResolve(seq, authority)) return;
  core_.telemetryEmit("AI Response Received", gatewayResponseTelemetryMetadata(&r, "gateway"));
  if (!gatewayResolveAuthorityStillCurrent(authority)) return;
  auto fail = [&](const std::string& category) {
    response_->appendTerminalCommandOutcomeWithResponse(text, "gateway", op, "resolution_failed", category);
    listen();
  };
  if (!r.PolicySnapshot ||
      !policySnapshotMatchesResolveContext(req.GameID, req.SpeechLocale, req.ResponseLocale,
                                           req.InputContextID, *r.PolicySnapshot) ||
      r.PolicySnapshot->InputPolicyID != req.InputPolicyID ||
      r.PolicySnapshot->OutputPolicyID != req.OutputPolicyID ||
      !gatewayResponseProducerAllowed(r)) {
    fail("language_policy_changed");
    return;
  }
  if (r.Type == "lookup") {
    const bool wellFormed = req.LookupCapability == 1 &&
                            lookupCapabilityGranted(r.PolicySnapshot->LookupCapability) &&
                            r.Lookup && gateway::ValidLookupResult(&*r.Lookup) &&
                            lookupResponseHasNoActionArtifacts(r) &&
                            std::string(base::TrimUnicodeSpace(r.TTSText)) == r.Lookup->Answer;
    if (!wellFormed) {
      fail("malformed_response");
      return;
    }
  } else if (r.Type == "dynamic_action" || r.Type == "unverified_action") {
    core_.telemetryEmit("Pipeline Error",
                           TelemetryMetadata{{"error", "unsupported protocol-v1 action type"}});
    fail("policy_blocked");
    return;
  } else if (r.Type == "clarification_required") {
    // Only a streaming request can hold a clarification; a REST command cannot.
    if (!streaming_->holdStreamingClarification(op, r)) {
      response_->appendTerminalCommandOutcomeWithResponse(text, "gateway", op, "resolution_failed",
                                               "malformed_response");
    }
    return;
  } else if (r.Type == "single_action" || r.Type == "composite_action" ||
             r.Type == "multi_action") {
    if (std::string category = actionableGatewayResponseRejectionCategory(&r); !category.empty()) {
      fail(category);
      return;
    }
    if (op && op->spoken) core_.emit("ombrel:first-command-resolved", nlohmann::json());
  }

  ttsVariantRequestContext speech;
  if (gatewayResolveAuthorityStillCurrent(authority)) {
    {
      std::shared_lock lk(locks_.mu);
      speech.gameID = profile_.gameID;
      speech.personalityID = profile_.personalityID;
      speech.personalityPrompt = profile_.personalityPrompt;
      speech.provider = profile_.ttsProvider;
      speech.speechLocale = profile_.speechLocale;
      speech.responseLocale = profile_.responseLocale;
      speech.bindingSetID = profile_.activeBindingSetID;
      speech.bindingHash = resolveBindingsHash(profile_.bindings);
      speech.allowLongerResponses = profile_.allowLongerResponses;
    }
    speech.inputPolicyID = req.InputPolicyID;
    speech.outputPolicyID = req.OutputPolicyID;
    speech.producerPolicyID = r.ProducerPolicyID;
    speech.producerPolicyIDs = policy.ProducerPolicyIDs;
    speech.outputProducerPolicyIDs = policy.OutputProducerPolicyIDs;
    if (blank(r.CommandID)) r.CommandID = req.CommandID;
    auto h = currentCommandHandoffs();
    if (h->handleAIResponseWithTTSContextForOperation) {
      authority = h->handleAIResponseWithTTSContextForOperation(r, text, op, networkMs, speech,
                                                                authority);
    }
  }
  if (op && op->streaming) {
    streaming_->emitStreamingResult(op->streaming, "completed", &r);
    // An answer to a question teaches nothing.
    if (answeringQuestion) return;
  }
  if (r.Type == "lookup") return;
  if (gatewayResolveAuthorityStillCurrent(authority) && !blank(r.ProducerPolicyID)) {
    if (saveGatewayResponseLearningRulesForAuthority(profileID, &r, req.PreviousContext, speech,
                                                     authority)) {
      auto h = currentCommandHandoffs();
      if (h->queueTTSVariantEnrichment) h->queueTTSVariantEnrichment(r, speech, authority);
      queueResolveEnrichmentFromGatewayResponseForAuthority(r, req, speech, authority);
    }
  }
}

}  // namespace ombrel::engine
