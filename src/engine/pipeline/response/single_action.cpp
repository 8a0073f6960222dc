// Gateway answers that name one action: a bound action is confirmed when the profile asks for
// it, executed under the execution lease and answered with the AI's reply; an action ID the
// bindings do not know is refused. A proposed key combination goes to the unverified path.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/response/command_lease_release.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/records/resolve_activity.h"

namespace ombrel::engine {

bool ResponseStage::singleActionTTSAfterExecution() {
  std::shared_lock lk(locks_.mu);
  return profile_.ttsProvider == "tone";
}

void ResponseStage::handleUnknownSingleAction(const std::string& actionID,
                                         const std::string& transcript,
                                         const naturalCommandRef& op) {
  appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                           "policy_blocked");
  if (allowUnverifiedActions()) {
    base::Logf("[Gateway] blocked unknown action_id {} from single_action response",
               base::Quote(actionID));
    speech_->speakCopy("action_not_bound");
  } else {
    base::Logf("[Gateway] blocked unknown action_id {} (unverified disabled)",
               base::Quote(actionID));
    speech_->speakCopy("action_not_bound_unverified_disabled");
  }
  resolution_->setStateForOperation(op, EngineState::kListening);
}

void ResponseStage::handleSingleActionAIResponse(gateway::AIResponse& r,
                                            const std::string& transcript, TTSRequest request,
                                            int64_t latencyMs, const naturalCommandRef& op,
                                            std::vector<gatewayResolveAuthority>& authorities) {
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  base::Result<gateway::SingleActionCommand> cmd =
      parseCommands<gateway::SingleActionCommand>(r.Commands);
  if (!cmd) {
    base::Logf("[Gateway] parse single_action: {}", cmd.error().Message());
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "malformed_response");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  const std::string actionID = cmd->ActionID;
  std::optional<BindingDef> def = newBindingExecution().bindingDefForAction(actionID);
  if (def && def->Composite) {
    // A binding that is itself a composite runs on the composite path, under its own ID.
    handleBoundedCompositeAIResponse(r, transcript, latencyMs, op, actionID,
                                     def->Composite->Actions, def->Composite->InterActionDelayMs,
                                     std::move(request), authorities);
    return;
  }

  TelemetryMetadata fields{{"type", "single_action"}, {"action_id", actionID}};
  if (def) {
    fields["action_type"] = def->Type;
    const std::string type = base::TrimmedLowerASCII(def->Type);
    if (type == "mouse") {
      fields["button"] = fmt::format("button{}", def->Button);
    } else if (type == "keyboard") {
      std::string keys;
      for (const auto& m : def->Modifiers) keys += m + "+";
      fields["keys"] = keys + def->Key;
    } else if (type == "vjoy") {
      fields["action"] = fmt::format("{}:btn:{}", def->DeviceID, def->Button);
      newBindingExecution().enrichVJoyBindingTelemetry(fields, *def);
    }
  }
  core_.telemetryEmit("Executing Action", fields);
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  if (!resolution_->hasKnownBindingAction(actionID)) {
    handleUnknownSingleAction(actionID, transcript, op);
    return;
  }

  const bool needsConfirmation = resolution_->requiresAlwaysConfirm(actionID);
  const auto confirmStart = resolution_->nowForOutcome();
  const bool confirmed = waitForAlwaysConfirm(actionID, op);
  if (op && needsConfirmation) op->durations.ConfirmationMs = resolution_->elapsedOutcomeMs(confirmStart);
  if (!confirmed) {
    finishResolveActivity(request.resolveActivity.get());
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "confirmation_cancelled");
    return;
  }
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;

  auto tracker = newCommandResponseTracker();
  const bool replyAfter = singleActionTTSAfterExecution();
  const bool replySpokenBefore = !replyAfter && !request.Text.empty();
  if (!replyAfter) {
    if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
    resolveResponse(tracker, request.Text);
    speech_->speakRequest(trackedRequest(tracker, request));
  }

  const auto executionStart = resolution_->nowForOutcome();
  auto [lease, leaseAuthorities] = beginActionExecution(op, authorities);
  if (!lease) return;
  const commandLeaseRelease release(lease, authorities);
  BindingExecution execution = newBindingExecution();
  BindingExecution::Result receipt;
  const bool ran = resolution_->actForGatewayResolveAuthorities(leaseAuthorities, [&] {
    receipt = execution.executeKnownBindingActionWithReceipt(actionID, cmd->DurationMs, {lease});
  });
  if (!ran || run_.stopped.load()) return;

  const base::Error& err = receipt.err;
  ActionLogEntry e = newActionLogEntryWithCommandID(transcript, actionID, "gateway", !err,
                                                    latencyMs, r.CommandID);
  e.ActionName = receipt.actionName;
  e.InputSummary = receipt.inputSummary;
  e.Outcome->Durations.ExecutionMs = resolution_->elapsedOutcomeMs(executionStart);
  if (err) e.Outcome->ErrorCategory = "execution_failed";
  applyNaturalCommandOperation(&e, op, true);
  // A reply already spoken for input that then failed must not stand alone: the failure is
  // said as well, and it is what the entry records.
  std::string failureText;
  if (err && replySpokenBefore && resolution_->gatewayResolveAuthoritiesStillCurrent(leaseAuthorities)) {
    failureText = speech_->commandSpokenCopy("command_failed");
    resolveResponse(tracker, failureText);
  }
  appendActionLogEntryWithResponse(tracker, std::move(e));

  if (err) {
    finishResolveActivity(request.resolveActivity.get());
    base::Logf("[Gateway] execute single_action {}: {}", base::Quote(actionID), err.Message());
    if (!failureText.empty()) {
      TTSRequest failure;
      failure.Text = failureText;
      speech_->speakRequest(trackedRequest(tracker, std::move(failure)));
    }
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  recordSuccessfulActionContext(transcript, actionID, "gateway", resolution_->nowForOutcome());
  if (replyAfter) {
    if (!resolution_->gatewayResolveAuthoritiesStillCurrent(leaseAuthorities)) return;
    resolveResponse(tracker, request.Text);
    speech_->speakRequest(trackedRequest(tracker, std::move(request)));
  }
  if (resolution_->gatewayResolveAuthoritiesStillCurrent(leaseAuthorities)) {
    resolution_->setStateForOperation(op, EngineState::kListening);
  }
}

void ResponseStage::handleDynamicActionAIResponse(gateway::AIResponse& r,
                                             const std::string& transcript, TTSRequest request,
                                             int64_t latencyMs, const naturalCommandRef& op,
                                             std::vector<gatewayResolveAuthority>& authorities) {
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  if (!allowUnverifiedActions()) {
    base::Logf("[Gateway] blocked dynamic_action (unverified disabled)");
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "policy_blocked");
    speech_->speakCopy("unverified_disabled");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  base::Result<gateway::DynamicActionCommand> cmd =
      parseCommands<gateway::DynamicActionCommand>(r.Commands);
  if (!cmd) {
    base::Logf("[Gateway] parse dynamic_action: {}", cmd.error().Message());
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "malformed_response");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  handleUnverifiedKeyCombo(cmd->Keys, transcript, cmd->Description, latencyMs, cmd->Confidence,
                           "", request.Text, "dynamic_action", op, r.LearningAllowed,
                           authorities);
}

}  // namespace ombrel::engine
