// Input the AI proposes although it is no binding of the profile: one key or a key combination.
// Only a profile that allows unverified actions lets it through; the keys are pressed together
// under the execution lease, logged as the action, learned for next time, and answered.
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/resolution/local_result_admission.h"
#include "engine/pipeline/response/command_lease_release.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/records/resolve_activity.h"

namespace ombrel::engine {
bool ResponseStage::allowUnverifiedActions() {
  std::shared_lock lk(locks_.mu);
  return profile_.allowUnverified;
}

void ResponseStage::handleUnverifiedAIResponse(gateway::AIResponse& r,
                                          const std::string& transcript, TTSRequest,
                                          int64_t latencyMs, const naturalCommandRef& op,
                                          std::vector<gatewayResolveAuthority>& authorities) {
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  if (!allowUnverifiedActions()) {
    base::Logf("[Gateway] blocked unverified_action (unverified disabled)");
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "policy_blocked");
    speech_->speakCopy("unverified_disabled");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  base::Result<gateway::UnverifiedActionCommand> cmd =
      parseCommands<gateway::UnverifiedActionCommand>(r.Commands);
  if (!cmd) {
    base::Logf("[Gateway] parse unverified_action: {}", cmd.error().Message());
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "malformed_response");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  handleUnverifiedKeyCombo({cmd->Key}, transcript, cmd->Description, latencyMs, cmd->Confidence,
                           cmd->Reasoning, r.TTSText, "unverified_action", op, r.LearningAllowed,
                           authorities);
}

void ResponseStage::handleUnverifiedKeyCombo(const std::vector<std::string>& rawKeys,
                                        const std::string& transcript,
                                        const std::string& description, int64_t latencyMs,
                                        double confidence, const std::string& reasoning,
                                        const std::string& replyText, const std::string& ruleType,
                                        const naturalCommandRef& op, bool learningAllowed,
                                        const std::vector<gatewayResolveAuthority>& authorities) {
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  const std::vector<std::string> keys = cleanKeyCombo(rawKeys);
  if (keys.empty()) {
    base::Logf("[Gateway] blocked unverified action with empty key combo");
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "malformed_response");
    speech_->speakCopy("canceled");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  const std::string action = joinKeyCombo(keys);
  core_.telemetryEmit("Unverified Action",
                         TelemetryMetadata{{"keys", action},
                                           {"description", description},
                                           {"reasoning", reasoning},
                                           {"confidence", fmt::format("{:.2f}", confidence)}});
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;

  const auto executionStart = resolution_->nowForOutcome();
  auto [lease, leaseAuthorities] = beginActionExecution(op, authorities);
  if (!lease) return;
  const commandLeaseRelease releaseLease(lease, authorities);

  std::shared_ptr<InputInjector> injector;
  {
    std::shared_lock lk(locks_.mu);
    injector = components_.executor;
  }
  base::Error err;
  const bool ran = resolution_->actForGatewayResolveAuthorities(leaseAuthorities, [&] {
    err = lease->Input([&]() -> base::Error {
      if (!injector) return base::Error::New("input injector unavailable");
      return injector->KeyCombo(keys);
    });
  });
  if (!ran || run_.stopped.load()) return;

  auto tracker = newCommandResponseTracker();
  // The AI's text is spoken as given, but never for input that failed: a failure always says
  // so.
  std::string reply;
  if (err) {
    reply = speech_->commandSpokenCopy("command_failed");
  } else if (!base::TrimUnicodeSpace(replyText).empty()) {
    reply = replyText;
  } else {
    reply = speech_->commandSpokenCopy("done");
  }
  resolveResponse(tracker, reply);

  ActionLogEntry e = newActionLogEntryWithCommandID(transcript, action, "gateway", !err,
                                                    latencyMs, op ? op->CommandID : "");
  const std::string_view name = base::TrimUnicodeSpace(description);
  e.ActionName = std::string(name.empty() ? base::TrimUnicodeSpace(transcript) : name);
  if (!err) e.InputSummary = action;
  e.Outcome->Durations.ExecutionMs = resolution_->elapsedOutcomeMs(executionStart);
  if (err) e.Outcome->ErrorCategory = "execution_failed";
  applyNaturalCommandOperation(&e, op, true);
  appendActionLogEntryWithResponse(tracker, std::move(e));

  const gatewayResolveAuthority first =
      leaseAuthorities.empty() ? gatewayResolveAuthority{} : leaseAuthorities.front();
  if (err) {
    base::Logf("[Gateway] execute unverified keys [{}]: {}", fmt::join(keys, " "), err.Message());
  } else {
    recordSuccessfulActionContext(transcript, action, "gateway", resolution_->nowForOutcome());
    if (!saveUnverifiedLearnedRuleForAuthority(transcript, keys, ruleType, learningAllowed,
                                               confidence, replyText, first)) {
      return;
    }
  }
  std::shared_ptr<ResolveActivityHandle> activity = first.resolveActivity;
  if (err) finishResolveActivity(activity.get());
  TTSRequest request;
  request.Text = reply;
  request.resolveActivity = activity;
  speech_->speakRequest(trackedRequest(tracker, std::move(request)));
  if (resolution_->gatewayResolveAuthoritiesStillCurrent(leaseAuthorities)) {
    resolution_->setStateForOperation(op, EngineState::kListening);
  }
}

bool ResponseStage::saveUnverifiedLearnedRuleForAuthority(const std::string& transcript,
                                                     const std::vector<std::string>& keys,
                                                     const std::string& ruleType,
                                                     bool learningAllowed, double confidence,
                                                     const std::string& replyText,
                                                     const gatewayResolveAuthority& a) {
  ttsVariantRequestContext speech;
  std::string profileID;
  {
    std::shared_lock lk(locks_.mu);
    if (!learningAllowed || base::TrimUnicodeSpace(transcript).empty() || keys.empty() ||
        !components_.ruleStore || profile_.activeProfileID.empty()) {
      return true;
    }
    profileID = profile_.activeProfileID;
    speech.gameID = profile_.gameID;
    speech.personalityID = profile_.personalityID;
    speech.personalityPrompt = profile_.personalityPrompt;
    speech.provider = profile_.ttsProvider;
    speech.speechLocale = profile_.speechLocale;
    speech.responseLocale = profile_.responseLocale;
    speech.bindingSetID = profile_.activeBindingSetID;
    speech.allowLongerResponses = profile_.allowLongerResponses;
  }
  speech.inputPolicyID = a.inputPolicyID;
  speech.outputPolicyID = a.outputPolicyID;
  gateway::NewRule rule;
  rule.Phrase = transcript;
  rule.ActionID = joinKeyCombo(keys);
  rule.ActionType = ruleType;
  rule.Confidence = confidence <= 0 ? 0.5 : std::min(confidence, 1.0);
  rule.TTSText = std::string(base::TrimUnicodeSpace(replyText));
  rule.GenericText = rule.TTSText;
  return resolution_->saveLearnedRuleUnderAuthority("save unverified learned rule", profileID, std::move(rule),
                                       speech, a);
}

}  // namespace ombrel::engine
