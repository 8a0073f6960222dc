// Local command execution: a result of the local resolver is admitted, confirmed where the
// profile asks for it, performed under the execution lease by its action type, answered before
// or after the input (or later, by the commit that follows success), logged, and remembered in
// the action history sent with cloud resolves.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "engine/pipeline/response/command_lease_release.h"
#include "engine/pipeline/response/command_outcome.h"
#include "engine/pipeline/resolution/local_result_admission.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/pipeline/response/local_execution.h"
#include "engine/pipeline/response/manual_literal.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/response/reply_text.h"

namespace ombrel::engine {

bool isLearnedCacheNaturalHit(const ResolveResult& r) {
  const std::string source = base::TrimmedLowerASCII(r.Source);
  return r.Matched && !base::TrimmedUnicode(r.Action).empty() &&
         (source == "cached" || source == "proximity") &&
         localNaturalCacheActionTypeAllowed(r.ActionType);
}

bool localNaturalResultNeedsDeferredEnrichmentTTS(const ResolveResult& r) {
  return isLearnedCacheNaturalHit(r) && base::TrimmedUnicode(r.TTSText).empty() &&
         !base::TrimmedUnicode(r.GenericTTSText).empty();
}

TTSRequest ResponseStage::operationSpeechRequest(const naturalCommandRef& op, TTSRequest request) {
  if (!op) return request;
  if (op->fillerQualification) {
    request.fillerQualification = op->fillerQualification;
    request.fillerQualificationCommandID = op->CommandID;
  }
  if (op->streaming) {
    // The reply belongs to its streaming request: it is dropped when that request ends.
    request.RequestID = op->streaming->id;
    request.RequestContext = op->streaming->ctx;
    if (!request.IsFiller && request.SpeechPriority == 0) request.SpeechPriority = 1;
  }
  return request;
}

void ResponseStage::appendActionHistory(const std::string& phrase, const std::string& action,
                                   const std::string& source) {
  std::unique_lock lk(locks_.mu);
  if (actionHistory.size() >= kActionHistoryLimit) {
    actionHistory.erase(actionHistory.begin(),
                        actionHistory.begin() + (actionHistory.size() - kActionHistoryLimit + 1));
  }
  actionHistory.push_back(gateway::HistoryEntry{phrase, action, source});
}

std::vector<gateway::HistoryEntry> ResponseStage::actionHistoryCopy() {
  std::shared_lock lk(locks_.mu);
  return actionHistory;
}

void ResponseStage::executeCommandForOperation(const std::string& transcript,
                                          const naturalCommandRef& op,
                                          std::vector<gatewayResolveAuthority> authorities,
                                          const ResolveResult& result) {
  const base::ScopeExit streamingEnd{[&] {
    if (op && op->streaming) resolution_->finishStreamingResolve(op);
  }};
  if (result.Composite) {
    scopeCompositeCancellation(authorities);
    if (op) op->Authority.compositeCancellationScoped = true;
  }
  auto speakThenListen = [&](const std::string& key) {
    if (op && op->streaming) {
      streaming_->speakStreamingCopy(op, key);
    } else {
      speech_->speakCopy(key);
    }
    resolution_->setStateForOperation(op, EngineState::kListening);
  };

  if (!localResultAllowedBySourceContract(result)) {
    resolution_->failGuidedCommand(op, "action_mismatch");
    speakThenListen("command_no_longer_available");
    return;
  }
  if (op) {
    const gatewayResolveAuthority authority = resolution_->localExecutionAuthorityForResult(op, result);
    if (!resolution_->gatewayResolveAuthorityStillCurrent(authority)) {
      resolution_->failGuidedCommand(op, "unknown_authority");
      return;
    }
    if (localResultUsesProfileOnlyAuthority(result) || authorities.empty()) {
      authorities = {authority};
    }
  }
  auto current = [&] { return resolution_->gatewayResolveAuthoritiesStillCurrent(authorities); };
  if (!current()) {
    resolution_->failGuidedCommand(op, "unknown_authority");
    return;
  }

  const auto confirmStart = resolution_->nowForOutcome();
  bool confirm = resolution_->requiresAlwaysConfirm(result.Action);
  bool accepted = false;
  if (result.Composite) {
    EngineState stateBefore = EngineState::kExecuting;
    uint64_t revisionBefore = 0;
    if (!(op && op->streaming)) {
      std::shared_lock lk(locks_.mu);
      stateBefore = run_.state;
      revisionBefore = run_.stateRevision;
    }
    const ResponseResolution::compositePreflight preflight =
        resolution_->preflightCompositeActions(result.Composite->Actions, result.Composite->InterActionDelayMs);
    if (!preflight) {
      appendTerminalCommandOutcomeWithResponse(transcript, result.Source, op, "resolution_failed",
                                               op ? op->responseTracker : nullptr,
                                               "policy_blocked");
      resolution_->failGuidedCommand(op, "execution_failed");
      if (!current()) return;
      if (op && op->streaming) {
        speakThenListen("action_not_bound");
      } else {
        speech_->speakCopy("action_not_bound");
        core_.transitionStateRevision(revisionBefore, stateBefore, EngineState::kListening,
                                         authorities);
      }
      return;
    }
    confirm = compositeRequiresConfirmation(result.Action, preflight.first, preflight.second);
    accepted = waitForCompositeConfirmation(result.Action, op, preflight.first, preflight.second);
  } else {
    accepted = waitForAlwaysConfirm(result.Action, op);
  }
  if (op && confirm) op->durations.ConfirmationMs = resolution_->elapsedOutcomeMs(confirmStart);

  if (!accepted) {
    if (!current()) {
      resolution_->failGuidedCommand(op, "unknown_authority");
      return;
    }
    if (op) {
      appendTerminalCommandOutcomeWithResponse(transcript, result.Source, op, "resolution_failed",
                                               op->responseTracker, "confirmation_cancelled");
    }
    resolution_->failGuidedCommand(op, "execution_failed");
    return;
  }
  if (!current()) {
    resolution_->failGuidedCommand(op, "unknown_authority");
    return;
  }
  const bool deferTTS = localNaturalResultNeedsDeferredEnrichmentTTS(result);
  resolution_->reportGuidedCommandExecuting(op);
  const bool ok =
      executeCommandNowWithLocalTTSDeferralForOutcome(transcript, deferTTS, op, authorities, result);
  if (!current()) {
    resolution_->failGuidedCommand(op, "unknown_authority");
    return;
  }
  resolution_->completeGuidedCommand(op, ok);
  if (ok) commitAndEnrichSuccessfulLocalNaturalResolution(transcript, op, deferTTS, authorities,
                                                          result);
}

bool ResponseStage::executeCommandNowWithLocalTTSDeferralForOutcome(
    const std::string& transcript, bool deferTTS, const naturalCommandRef& op,
    std::vector<gatewayResolveAuthority> authorities, const ResolveResult& resultIn) {
  const ResolveResult result = resultIn;
  const bool composite = result.Composite.has_value();
  if (composite) {
    scopeCompositeCancellation(authorities);
  }
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return false;

  BindingExecution execution = newBindingExecution();
  TelemetryMetadata fields{{"action", result.Action}, {"action_type", result.ActionType}};
  if (result.DurationMs > 0) fields["duration_ms"] = std::to_string(result.DurationMs);
  if (result.ActionType == "mouse") fields["button"] = result.Action;
  if (result.ActionType == "keyboard") fields["keys"] = result.Action;
  execution.enrichResolvedActionTelemetry(fields, result);
  const int64_t latencyMs = transcriptReadyLatencyMs();

  // Refusals before anything runs; the engine goes back to listening.
  auto refuse = [&] {
    if (resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) {
      resolution_->setStateForOperation(op, EngineState::kListening);
    }
    return false;
  };
  if (isSystemOnlyProfileResult(result)) {
    if (resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) speech_->speakCopy("use_system_chat");
    return refuse();
  }
  if ((result.ActionType == "unverified_action" || result.ActionType == "dynamic_action") &&
      !allowUnverifiedActions()) {
    base::Logf("[Pipeline] blocked cached unverified action {} (unverified disabled)",
               base::Quote(result.Action));
    if (resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) {
      speech_->speakCopy("unverified_disabled");
    }
    return refuse();
  }
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return false;
  core_.telemetryEmit("Executing Action", fields);

  if (result.ActionType == "sequence") {
    std::string name;
    {
      std::shared_lock lk(locks_.mu);
      if (auto it = profile_.seqRuns.find(result.Action); it != profile_.seqRuns.end()) {
        name = base::TrimmedUnicode(it->second.Name);
      }
    }
    if (name.empty()) name = execution.actionNameForReceipt(result.Action);
    const bool dispatched = dispatchSequenceForOperation(result.Action, op, authorities);
    ActionLogEntry e = newActionLogEntryWithCommandID(transcript, result.Action, result.Source,
                                                      dispatched, latencyMs, "");
    e.ActionName = name;
    applyNaturalCommandOperation(&e, op, true);
    e.MatchedPhrase = result.MatchedPhrase;
    appendActionLogEntry(e);
    // A running sequence speaks and returns to listening itself; one that never started must
    // not leave the engine showing "executing".
    if (!dispatched && resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) {
      resolution_->setStateForOperation(op, EngineState::kListening);
    }
    return dispatched;
  }

  auto [lease, list] = beginActionExecution(op, authorities);
  if (!lease) return false;
  const commandLeaseRelease leaseEnd(lease, authorities);
  auto current = [&] { return resolution_->gatewayResolveAuthoritiesStillCurrent(list); };

  uint64_t compositeRevision = 0;
  if (composite) {
    compositeRevision = beginCompositeExecution(op, list);
    if (compositeRevision == 0) return false;
  }
  const base::ScopeExit compositeEnd{[&] {
    if (compositeRevision != 0) {
      core_.transitionStateRevision(compositeRevision, EngineState::kExecuting,
                                       EngineState::kListening, {});
    }
  }};

  bool longerResponses;
  {
    std::shared_lock lk(locks_.mu);
    longerResponses = profile_.allowLongerResponses;
  }
  const std::string reply = normaliseActionTTSForProfile(result.TTSText, longerResponses);
  std::shared_ptr<actionLogResponseTracker> tracker = op ? op->responseTracker : nullptr;
  if (!tracker) {
    tracker = newCommandResponseTracker();
    if (op) op->responseTracker = tracker;
  }
  auto replyRequest = [&](const std::string& text) {
    TTSRequest r;
    r.Text = text;
    return operationSpeechRequest(op, trackedRequest(tracker, std::move(r)));
  };

  // Quick react has already announced this reply; saying it a second time after the cancel
  // window would only repeat it.
  const bool announced = resolution_->quickReactCycleOwned(op);
  const bool replyAfter = composite || singleActionTTSAfterExecution();
  bool spokeEarly = false;
  if (!replyAfter && !deferTTS && !announced) {
    if (!current()) return false;
    resolution_->setStateForOperation(op, EngineState::kSpeaking);
    resolveResponse(tracker, reply);
    speech_->speakRequest(replyRequest(reply));
    spokeEarly = true;
  }

  const auto executionStart = resolution_->nowForOutcome();
  BindingExecution::Result receipt;
  receipt.actionName = execution.actionNameForReceipt(result.Action);
  if (composite) {
    if (auto description = execution.actionDescriptionForReceipt(result.Action)) {
      receipt.actionName = *description;
    } else if (result.Composite->Actions.size() == 2) {
      receipt.actionName = execution.actionNameForReceipt(result.Composite->Actions[0]) +
                           kCompositeJoin +
                           execution.actionNameForReceipt(result.Composite->Actions[1]);
    }
    std::tie(receipt.inputSummary, receipt.err) = executeBoundedCompositeWithReceipt(
        result.Composite->Actions, result.Composite->InterActionDelayMs, list);
  } else {
    const bool ran = resolution_->actForGatewayResolveAuthorities(list, [&] {
      BindingExecution::Result byType = executeLocalResultByType(result, execution, lease);
      if (!byType.actionName.empty()) receipt.actionName = byType.actionName;
      receipt.inputSummary = std::move(byType.inputSummary);
      receipt.err = std::move(byType.err);
    });
    if (!ran) return false;
  }
  if (run_.stopped.load()) return false;

  const base::Error& err = receipt.err;
  const auto elapsed = elapsedOutcome(executionStart);
  TelemetryMetadata executed = actionExecutionTelemetryMetadata(err, elapsed, result);
  execution.enrichResolvedActionTelemetry(executed, result);
  core_.telemetryEmit("Action Executed", executed);

  ActionLogEntry e = newActionLogEntryWithCommandID(transcript, result.Action, result.Source, !err,
                                                    latencyMs, op ? op->CommandID : "");
  e.ActionName = receipt.actionName;
  if (isManualSource(result.Source) && result.InputKind == "literal") {
    e.ActionName = base::TrimmedUnicode(result.MatchedPhrase);
    if (e.ActionName.empty()) e.ActionName = base::TrimmedUnicode(transcript);
  }
  e.InputSummary = receipt.inputSummary;
  if (composite) {
    for (const auto& id : result.Composite->Actions) e.CompositeActions.push_back(base::TrimmedUnicode(id));
  }
  if (e.Outcome) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    e.Outcome->Durations.ExecutionMs = ms > 0 ? ms : 0;
    e.Outcome->StarterMatcherKind = result.StarterMatcherKind;
  }
  applyNaturalCommandOperation(&e, op, true);
  if (err && e.Outcome) e.Outcome->ErrorCategory = "execution_failed";
  e.MatchedPhrase = result.MatchedPhrase;

  // A failed composite is announced, and so is input that failed after its reply was already
  // said (early, or by quick react), so a failure never stands reported as success; a command
  // cut short by a newer one is not announced.
  const bool announceFailure =
      err && !base::Is(err, ExecutionCanceled()) && (composite || spokeEarly || announced);
  std::string failureText;
  if (announceFailure) {
    failureText = speech_->commandSpokenCopy("command_failed");
    resolveResponse(tracker, failureText);
  }
  appendActionLogEntryWithResponse(tracker, std::move(e));

  if (err) {
    base::Logf("[Pipeline] execute {} {}: {}", base::Quote(result.ActionType),
               base::Quote(result.Action), err.Message());
    if (!current()) return false;
    if (!composite) resolution_->setStateForOperation(op, EngineState::kListening);
    if (announceFailure) speech_->speakRequest(replyRequest(failureText));
    return false;
  }

  recordSuccessfulActionContext(transcript, result.Action, result.Source, resolution_->nowForOutcome());
  appendActionHistory(transcript, result.Action, result.Source);
  if (spokeEarly || deferTTS) return true;
  if (!current()) return false;
  if (announced) {
    if (!composite) resolution_->setStateForOperation(op, EngineState::kListening);
    return true;
  }
  if (composite) {
    if (!resolution_->transitionStateRevisionForOperation(compositeRevision, EngineState::kExecuting,
                                             EngineState::kSpeaking, op, list)) {
      return false;
    }
  } else {
    resolution_->setStateForOperation(op, EngineState::kSpeaking);
  }
  resolveResponse(tracker, reply);
  speech_->speakRequest(replyRequest(reply));
  return true;
}

BindingExecution::Result ResponseStage::executeLocalResultByType(
    const ResolveResult& result, BindingExecution& execution,
    const std::shared_ptr<actionExecutionLease>& lease) {
  const std::string& type = result.ActionType;
  auto known = [&] {
    return execution.executeKnownBindingActionWithReceipt(result.Action, result.DurationMs, {lease});
  };
  auto fallback = [&] {
    if (execution.bindingDefForAction(result.Action)) return known();
    return BindingExecution::Result{"", "", base::Error::New("binding definition unavailable")};
  };
  std::shared_ptr<InputInjector> injector;
  {
    std::shared_lock lk(locks_.mu);
    injector = components_.executor;
  }
  auto inject = [&](const std::function<base::Error(InputInjector&)>& send) {
    return lease->input([&]() -> base::Error {
      if (!injector) return base::Error::New("input injector unavailable");
      return send(*injector);
    });
  };

  if (type == "keyboard" || type == "key" || type == "key_press") {
    if (std::optional<std::vector<std::string>> keys = explicitManualLiteralCombo(result)) {
      base::Error err = inject([&](InputInjector& in) { return in.KeyCombo(*keys); });
      return {"", joinKeyCombo(*keys), std::move(err)};
    }
    // A "key" result names keys, never an action, so there is no binding to fall back on.
    if (type == "keyboard") return fallback();
    return {"", "", base::Error::New("binding definition unavailable")};
  }
  if (type == "mouse") {
    if (std::optional<std::string> button = explicitManualLiteralMouseButton(result)) {
      base::Error err = inject([&](InputInjector& in) { return in.MouseClick(*button); });
      return {"", mouseInputSummary(*button), std::move(err)};
    }
    return fallback();
  }
  if (type == "vjoy") {
    if (std::optional<std::string> text = explicitManualLiteralVJoyButton(result)) {
      base::Error err = execution.executeVJoyAction(*text, {lease});
      std::string summary = err ? "" : execution.vjoyActionInputSummary(*text);
      return {"", std::move(summary), std::move(err)};
    }
    return fallback();
  }
  if (type == "single_action" || type == "dynamic_action" || type == "unverified_action") {
    return known();
  }
  if (execution.hasKnownBindingAction(result.Action)) return known();
  return {"", "",
          base::Error::New(fmt::format("unsupported action type {}", base::Quote(type)))};
}

}  // namespace ombrel::engine
