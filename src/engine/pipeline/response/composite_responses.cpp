// Gateway composites: the answer "composite_action" with two action IDs, and a single action
// whose binding is itself a composite. Both run through one handler that checks the pair,
// confirms it when the profile asks, enters "executing", runs both actions under the lease,
// logs one entry for the pair and speaks the reply or the failure. These are the only handlers
// that take the learned rules out of an answer: a rule is saved only for what really ran.
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "base/errors/log.h"
#include "base/errors/scope_exit.h"
#include "base/text/quote.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/response/command_lease_release.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/records/resolve_activity.h"

namespace ombrel::engine {
namespace {

void clearLearnedRules(gateway::AIResponse& r) {
  r.NewRule.reset();
  r.InverseRule.reset();
}

}  // namespace

std::optional<std::pair<EngineState, uint64_t>> ResponseStage::startCompositeResponse(
    gateway::AIResponse& r, std::vector<gatewayResolveAuthority>& authorities) {
  scopeCompositeCancellation(authorities);
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) {
    clearLearnedRules(r);
    return std::nullopt;
  }
  std::shared_lock lk(locks_.mu);
  return std::pair{run_.state, run_.stateRevision};
}

void ResponseStage::handleCompositeAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                         TTSRequest request, int64_t latencyMs,
                                         const naturalCommandRef& op,
                                         std::vector<gatewayResolveAuthority>& authorities) {
  const std::optional<std::pair<EngineState, uint64_t>> noted =
      startCompositeResponse(r, authorities);
  if (!noted) return;
  const auto [notedState, notedRevision] = *noted;
  base::Result<gateway::CompositeActionCommand> cmd =
      parseCommands<gateway::CompositeActionCommand>(r.Commands);
  if (!cmd) {
    base::Logf("[Gateway] parse composite_action: {}", cmd.error().Message());
    clearLearnedRules(r);
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "malformed_response");
    resolution_->transitionStateRevisionForOperation(notedRevision, notedState, EngineState::kListening, op,
                                        authorities);
    return;
  }
  handleBoundedCompositeAIResponse(r, transcript, latencyMs, op, "", cmd->Actions,
                                   cmd->InterActionDelayMs, std::move(request), authorities);
}

void ResponseStage::handleBoundedCompositeAIResponse(
    gateway::AIResponse& r, const std::string& transcript, int64_t latencyMs,
    const naturalCommandRef& op, const std::string& ownActionID,
    const std::vector<std::string>& actions, std::optional<int64_t> delayMs, TTSRequest request,
    std::vector<gatewayResolveAuthority>& authorities) {
  auto tracker = newCommandResponseTracker();
  const std::optional<std::pair<EngineState, uint64_t>> noted =
      startCompositeResponse(r, authorities);
  if (!noted) return;
  const auto [notedState, notedRevision] = *noted;

  const ResponseResolution::compositePreflight pair = resolution_->preflightCompositeActions(actions, delayMs);
  if (!pair || (!ownActionID.empty() && !resolution_->hasKnownBindingAction(ownActionID))) {
    clearLearnedRules(r);
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "policy_blocked");
    if (resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) speech_->speakCopy("action_not_bound");
    resolution_->transitionStateRevisionForOperation(notedRevision, notedState, EngineState::kListening, op,
                                        authorities);
    return;
  }
  if (r.NewRule && !gatewayCompositeRuleMatchesExecution(&*r.NewRule, ownActionID, delayMs,
                                                         pair.first, pair.second)) {
    r.NewRule.reset();
  }

  const bool needsConfirmation =
      compositeRequiresConfirmation(ownActionID, pair.first, pair.second);
  const auto confirmStart = resolution_->nowForOutcome();
  const bool confirmed = waitForCompositeConfirmation(ownActionID, op, pair.first, pair.second);
  if (op && needsConfirmation) op->durations.ConfirmationMs = resolution_->elapsedOutcomeMs(confirmStart);
  if (!confirmed) {
    finishResolveActivity(request.resolveActivity.get());
    clearLearnedRules(r);
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "confirmation_cancelled");
    return;
  }
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) {
    clearLearnedRules(r);
    return;
  }

  const uint64_t executingRevision = beginCompositeExecution(op, authorities);
  if (executingRevision == 0) {
    clearLearnedRules(r);
    return;
  }
  // Leaves "executing" when the handler ends, after the lease was released, unless something
  // else moved the engine on. Only the revision fences the way out: after a cancellation
  // nobody else may own "executing", and the engine must not stay in it.
  const base::ScopeExit leave{[this, executingRevision, op] {
    resolution_->transitionStateRevisionForOperation(executingRevision, EngineState::kExecuting,
                                        EngineState::kListening, op, {});
  }};

  core_.telemetryEmit("Executing Action", TelemetryMetadata{{"type", "composite_action"},
                                                               {"action_id", ownActionID}});
  std::string actionName;
  {
    const BindingExecution names = newBindingExecution();
    actionName = ownActionID.empty() ? names.actionNameForReceipt(pair.first) + kCompositeJoin +
                                           names.actionNameForReceipt(pair.second)
                                     : names.actionNameForReceipt(ownActionID);
  }

  const auto executionStart = resolution_->nowForOutcome();
  auto [lease, leaseAuthorities] = beginActionExecution(op, authorities);
  if (!lease) return;
  const commandLeaseRelease release(lease, authorities);
  auto [summary, err] = executeBoundedCompositeWithReceipt(actions, delayMs, leaseAuthorities);
  if (run_.stopped.load()) {
    clearLearnedRules(r);
    return;
  }

  const std::string action = ownActionID.empty() ? pair.first + "+" + pair.second : ownActionID;
  ActionLogEntry e =
      newActionLogEntryWithCommandID(transcript, action, "gateway", !err, latencyMs, r.CommandID);
  e.CompositeActions = {pair.first, pair.second};
  e.ActionName = actionName;
  e.InputSummary = summary;
  e.Outcome->Durations.ExecutionMs = resolution_->elapsedOutcomeMs(executionStart);
  if (err) e.Outcome->ErrorCategory = "execution_failed";
  applyNaturalCommandOperation(&e, op, true);
  const bool cancelledRun = err && base::Is(err, ExecutionCanceled());
  std::string failureText;
  if (err && !cancelledRun) {
    failureText = speech_->commandSpokenCopy("command_failed");
    resolveResponse(tracker, failureText);
  }
  appendActionLogEntryWithResponse(tracker, std::move(e));

  if (err) {
    finishResolveActivity(request.resolveActivity.get());
    clearLearnedRules(r);
    base::Logf("[Gateway] execute composite_action {}: {}", base::Quote(action), err.Message());
    if (cancelledRun || !resolution_->gatewayResolveAuthoritiesStillCurrent(leaseAuthorities)) return;
    TTSRequest failure;
    failure.Text = failureText;
    speech_->speakRequest(trackedRequest(tracker, std::move(failure)));
    return;
  }
  recordSuccessfulActionContext(transcript, action, "gateway", resolution_->nowForOutcome());
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(leaseAuthorities)) return;
  resolveResponse(tracker, request.Text);
  speech_->speakRequest(trackedRequest(tracker, std::move(request)));
}

}  // namespace ombrel::engine
