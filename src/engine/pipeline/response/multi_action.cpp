// A "multi_action" answer is a sequence the AI proposes. It is never executed: with sequence
// drafting allowed by the profile it goes to the UI as a draft the player may save, otherwise
// it is refused.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/log.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/response/dry_run_payload.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"

namespace ombrel::engine {

void ResponseStage::handleMultiActionAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                           TTSRequest request, int64_t,
                                           const naturalCommandRef& op,
                                           std::vector<gatewayResolveAuthority>& authorities) {
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  bool drafting;
  {
    std::shared_lock lk(locks_.mu);
    drafting = profile_.aiSequencesEnabled;
  }
  if (!drafting) {
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "policy_blocked");
    speech_->speakCopy("sequence_drafting_disabled");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  base::Result<gateway::MultiActionCommand> cmd =
      parseCommands<gateway::MultiActionCommand>(r.Commands);
  if (!cmd) {
    base::Logf("[Gateway] parse multi_action: {}", cmd.error().Message());
    appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                             "malformed_response");
    resolution_->setStateForOperation(op, EngineState::kListening);
    return;
  }
  const bool save = cmd->SaveSequence && r.LearningAllowed;
  core_.telemetryEmit("Sequence Drafted",
                         TelemetryMetadata{{"name", cmd->SequenceName},
                                           {"steps", std::to_string(cmd->Sequence.size())},
                                           {"save", save ? "true" : "false"}});
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  nlohmann::json steps = nlohmann::json::array();
  for (const auto& step : cmd->Sequence) steps.push_back(gatewaySequenceStepJson(step));
  core_.emit("sequence:draft",
                nlohmann::json{{"name", cmd->SequenceName},
                               {"steps", std::move(steps)},
                               {"save", save},
                               {"learningAllowed", static_cast<bool>(r.LearningAllowed)}});

  auto tracker = newCommandResponseTracker();
  const bool speak = !r.TTSText.empty();
  if (speak) resolveResponse(tracker, request.Text);
  appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolved", tracker, "");
  if (speak) {
    if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
    speech_->speakRequest(trackedRequest(tracker, std::move(request)));
  }
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return;
  resolution_->setStateForOperation(op, EngineState::kListening);
}

}  // namespace ombrel::engine
