#include "engine/pipeline/response/dry_run_payload.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/formats/bounded_json.h"
#include "base/text/trim.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"

namespace ombrel::engine {
namespace {

constexpr int64_t kDefaultCompositeDelayMs = 300;
constexpr int64_t kMaxCompositeDelayMs = 10000;

using Handler = base::Error (*)(nlohmann::json&, const gateway::AIResponse&,
                                const gateway::JsonValueMap&, bool);

void block(nlohmann::json& result, const char* code, const char* description) {
  result["policyBlocked"] = code;
  result["description"] = description;
}

// A bound action that is not itself a composite, so that it can be one child of a composite.
bool atomicBinding(const gateway::JsonValueMap& bindings, const std::string& id) {
  auto it = bindings.find(id);
  if (it == bindings.end()) return false;
  const nlohmann::json def = base::ParseJson(it->second);
  return !(def.is_object() && def.contains("composite"));
}

}  // namespace

nlohmann::json gatewaySequenceStepJson(const gateway::SequenceStep& s) {
  nlohmann::json j{{"type", s.Type}};
  if (!s.CommandName.empty()) j["command_name"] = s.CommandName;
  if (!s.Keys.empty()) j["keys"] = s.Keys;
  if (s.DurationMs != 0) j["duration_ms"] = s.DurationMs;
  if (s.Value != 0) j["value"] = s.Value;
  if (!s.Smoothing.empty()) j["smoothing"] = s.Smoothing;
  if (!s.Text.empty()) j["text"] = s.Text;
  if (!s.TTS.empty()) j["tts"] = s.TTS;
  return j;
}

nlohmann::json gatewayDryRunPayload(const gateway::AIResponse& r) {
  nlohmann::json out{{"matched", false},
                     {"source", "gateway"},
                     {"dryRun", true},
                     {"gatewayType", r.Type}};
  if (!r.TTSText.empty()) out["ttsText"] = r.TTSText;
  return out;
}

base::Error applyGatewayDryRunPayload(nlohmann::json& result, const gateway::AIResponse* r,
                                      const gateway::JsonValueMap& bindings,
                                      bool sequencesEnabled) {
  if (!r) return base::Error::New("gateway test response required");
  if (r->Type == "dynamic_action" || r->Type == "unverified_action") {
    return base::Error::New(
        "gateway test answer was inconsistent with a dry run and cannot be previewed");
  }
  static const std::map<std::string, Handler> kHandlers{
      {"single_action", applySingleActionDryRunPayload},
      {"composite_action", applyCompositeActionDryRunPayload},
      {"multi_action", applyMultiActionDryRunPayload},
      {"communication", applyCommunicationDryRunPayload},
      {"noop", applyNoopDryRunPayload},
  };
  auto it = kHandlers.find(r->Type);
  if (it == kHandlers.end()) {
    result["action"] = "";
    result["actionType"] = "";
    return {};
  }
  return it->second(result, *r, bindings, sequencesEnabled);
}

base::Error applySingleActionDryRunPayload(nlohmann::json& result, const gateway::AIResponse& r,
                                           const gateway::JsonValueMap& bindings, bool) {
  auto cmd = parseCommands<gateway::SingleActionCommand>(r.Commands);
  if (!cmd) return base::Wrap(cmd.error(), "parse gateway single_action");
  result["action"] = cmd->ActionID;
  result["actionType"] = "single_action";
  // Compared as received: an ID that differs only in surrounding spaces names no binding.
  if (!bindings.contains(cmd->ActionID)) {
    block(result, "unknown_single_action",
          "Gateway returned an action ID not found in current bindings");
    return {};
  }
  result["matched"] = true;
  result["confidence"] = cmd->Confidence;
  return {};
}

base::Error applyCompositeActionDryRunPayload(nlohmann::json& result,
                                              const gateway::AIResponse& r,
                                              const gateway::JsonValueMap& bindings, bool) {
  auto cmd = parseCommands<gateway::CompositeActionCommand>(r.Commands);
  if (!cmd) return base::Wrap(cmd.error(), "parse gateway composite_action");
  if (cmd->Actions.size() != 2) {
    return base::Error::New("gateway composite_action must contain exactly two actions");
  }
  const std::string first(base::TrimUnicodeSpace(cmd->Actions[0]));
  const std::string second(base::TrimUnicodeSpace(cmd->Actions[1]));
  if (first.empty() || second.empty() || first == second) {
    return base::Error::New("gateway composite_action actions must be distinct non-empty IDs");
  }
  const std::optional<int64_t>& delay = cmd->InterActionDelayMs;
  if (delay && (*delay < 0 || *delay > kMaxCompositeDelayMs)) {
    return base::Error::New("gateway composite_action delay is out of range");
  }
  result["actionType"] = "composite_action";
  if (!atomicBinding(bindings, first) || !atomicBinding(bindings, second)) {
    result["action"] = "";
    block(result, "unknown_composite_action",
          "Gateway returned a composite child not found in current bindings");
    return {};
  }
  result["matched"] = true;
  result["action"] = first + "+" + second;
  result["confidence"] = cmd->Confidence;
  result["compositeActions"] = nlohmann::json::array({first, second});
  result["interActionDelayMs"] = delay.value_or(kDefaultCompositeDelayMs);
  return {};
}

base::Error applyMultiActionDryRunPayload(nlohmann::json& result, const gateway::AIResponse& r,
                                          const gateway::JsonValueMap& bindings,
                                          bool sequencesEnabled) {
  result["actionType"] = "sequence";
  // Tested before decoding: with sequences off, even an undecodable payload is this block.
  if (!sequencesEnabled) {
    result["action"] = "";
    block(result, "sequences_disabled",
          "Gateway proposed a sequence, but this profile has sequences disabled");
    return {};
  }
  auto cmd = parseCommands<gateway::MultiActionCommand>(r.Commands);
  if (!cmd) return base::Wrap(cmd.error(), "parse gateway multi_action");
  bool bound = false;
  for (const gateway::SequenceStep& step : cmd->Sequence) {
    if (step.Type != "command") continue;
    if (!bindings.contains(step.CommandName)) {
      result["action"] = "";
      block(result, "unknown_sequence_action",
            "Gateway returned a sequence action not found in current bindings");
      return {};
    }
    bound = true;
  }
  if (!bound) {
    result["action"] = "";
    block(result, "sequence_without_bound_action",
          "Gateway returned a sequence without a bound command action");
    return {};
  }
  nlohmann::json steps = nlohmann::json::array();
  for (const gateway::SequenceStep& step : cmd->Sequence) steps.push_back(gatewaySequenceStepJson(step));
  result["matched"] = true;
  result["action"] = cmd->SequenceName;
  result["sequenceSteps"] = std::move(steps);
  result["saveSequence"] = cmd->SaveSequence && static_cast<bool>(r.LearningAllowed);
  return {};
}

base::Error applyCommunicationDryRunPayload(nlohmann::json& result, const gateway::AIResponse&,
                                            const gateway::JsonValueMap&, bool) {
  result["matched"] = true;
  result["action"] = "communication";
  result["actionType"] = "communication";
  return {};
}

base::Error applyNoopDryRunPayload(nlohmann::json& result, const gateway::AIResponse&,
                                   const gateway::JsonValueMap&, bool) {
  result["action"] = "";
  result["actionType"] = "";
  return {};
}

}  // namespace ombrel::engine
