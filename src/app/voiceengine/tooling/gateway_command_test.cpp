#include "app/voiceengine/tooling/gateway_command_test.h"

#include <nlohmann/json.hpp>

#include "app/profiles/profile_json.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "base/text/unicode.h"
#include "engine/gateway/records/records_json.h"
#include "engine/pipeline/response/dry_run_payload.h"

namespace ombrel::app {

// In the order the bridge sends the keys; what is not set is left out.
constexpr auto JsonFieldsOf(const gatewayTestResult*) {
  using R = gatewayTestResult;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{JsonKey("action", &R::Action),
                    JsonKey("actionType", &R::ActionType),
                    JsonKey("actions", &R::Actions, kOmitIfEmpty),
                    JsonKey("confidence", &R::Confidence),
                    JsonKey("description", &R::Description, kOmitIfEmpty),
                    JsonKey("error", &R::Error, kOmitIfEmpty),
                    JsonKey("matched", &R::Matched),
                    JsonKey("policyBlocked", &R::PolicyBlocked, kOmitIfEmpty),
                    JsonKey("readyTestAttempted", &R::ReadyTestAttempted, kOmitIfEmpty),
                    JsonKey("recoveryTarget", &R::RecoveryTarget, kOmitIfEmpty),
                    JsonKey("saveSequence", &R::SaveSequence, kOmitIfEmpty),
                    JsonKey("sequenceSteps", &R::SequenceSteps, kOmitIfEmpty | base::kRawJson),
                    JsonKey("source", &R::Source),
                    JsonKey("ttsText", &R::TTSText, kOmitIfEmpty),
                    JsonKey("type", &R::Type)};
}

void WriteJson(base::JsonWriter& w, const gatewayTestResult& v) { base::WriteJsonRecord(w, v); }

namespace {

using nlohmann::json;

constexpr int64_t kMaxCompositeDelayMs = 10'000;

// An unreadable first command only stops the application of that response.
template <typename Command>
base::Error parseGatewayCommand(const std::string& rawCommands, Command& target) {
  json commands = base::ParseJson(rawCommands);
  if (commands.is_discarded() || !commands.is_array()) {
    return base::Error::New("commands is not a JSON array");
  }
  if (commands.empty()) return base::Error::New("empty commands array");
  return gateway::ReadJson(commands.front(), target);
}

bool bound(const engine::BindingCatalogue& b, const std::string& id) { return b.contains(id); }

// A binding that is itself a composite cannot be a composite's child.
bool atomicBinding(const engine::BindingCatalogue& b, const std::string& id) {
  auto it = b.find(id);
  if (it == b.end()) return false;
  const json& entry = it->second;
  return !(entry.is_object() && entry.contains("composite") && !entry["composite"].is_null());
}

void applySingle(gatewayTestResult& r, const engine::BindingCatalogue& b, const gateway::AIResponse& response) {
  gateway::SingleActionCommand c;
  if (parseGatewayCommand(response.Commands, c)) return;
  r.Action = c.ActionID;
  r.ActionType = "single_action";
  if (bound(b, c.ActionID)) {
    r.Matched = true;
    r.Confidence = c.Confidence;
    return;
  }
  r.Matched = false;
  r.PolicyBlocked = "unknown_single_action";
  r.Description = "Gateway returned an action ID not found in current bindings";
}

void applyComposite(gatewayTestResult& r, const engine::BindingCatalogue& b, const gateway::AIResponse& response) {
  gateway::CompositeActionCommand c;
  if (parseGatewayCommand(response.Commands, c)) return;
  r.ActionType = "composite_action";
  const bool delayOK =
      !c.InterActionDelayMs || (*c.InterActionDelayMs >= 0 && *c.InterActionDelayMs <= kMaxCompositeDelayMs);
  if (c.Actions.size() != 2 || c.Actions[0] == c.Actions[1] || !delayOK) {
    r.PolicyBlocked = "invalid_composite_action";
    return;
  }
  for (const std::string& id : c.Actions) {
    if (!atomicBinding(b, id)) {
      r.Matched = false;
      r.PolicyBlocked = "unknown_composite_child";
      r.Description = "Gateway returned a composite without two current atomic bindings";
      return;
    }
  }
  r.Matched = true;
  r.Action = c.Actions[0] + " + " + c.Actions[1];
  r.Actions = c.Actions;
  r.Confidence = c.Confidence;
}

void applyMulti(gatewayTestResult& r, const engine::BindingCatalogue& b, const gateway::AIResponse& response,
                bool drafting) {
  r.ActionType = "sequence";
  auto refuse = [&r](const char* code, const char* description) {
    r.Matched = false;
    r.Action = "";
    r.PolicyBlocked = code;
    r.Description = description;
  };
  if (!drafting) {
    refuse("sequences_disabled", "Gateway proposed a sequence, but AI sequence drafting is unavailable");
    return;
  }
  gateway::MultiActionCommand c;
  if (parseGatewayCommand(response.Commands, c)) return;
  int commands = 0;
  for (const gateway::SequenceStep& step : c.Sequence) {
    if (step.Type != "command") continue;
    if (!bound(b, step.CommandName)) {
      refuse("unknown_sequence_action", "Gateway returned a sequence action not found in current bindings");
      return;
    }
    ++commands;
  }
  if (commands == 0) {
    refuse("sequence_without_bound_action", "Gateway returned a sequence without a bound command action");
    return;
  }
  json steps = json::array();
  for (const gateway::SequenceStep& step : c.Sequence) steps.push_back(engine::gatewaySequenceStepJson(step));
  r.Matched = true;
  r.Action = c.SequenceName;
  r.SequenceSteps = steps.dump(-1, ' ', false, json::error_handler_t::replace);
  r.SaveSequence = c.SaveSequence;
}

}  // namespace

gatewayTestResult gatewayTestDefaults() { return {}; }

gatewayTestResult gatewayTestFailure(const std::string& message) { return {.Error = message}; }

base::Result<base::Sha256Digest> gatewayTestProfileAuthorityDigest(
    const Profile& profile, const engine::BindingCatalogue& bindings, const std::string& personalityPrompt,
    const std::string& ttsProvider, const std::string& speechLocale, const std::string& responseLocale,
    const std::string& contentIdentity, bool contentUnavailable) {
  if (base::TrimUnicodeSpace(profile.ID).empty()) return base::Fail(base::Error::New("profile required"));
  base::JsonWriter w;
  w.BeginObject().Key("profile");
  WriteJson(w, profile);
  w.Key("bindings").BeginObject();
  for (const auto& [id, entry] : bindings) w.Key(id).Value(entry);
  w.EndObject()
      .StringField("personality_prompt", personalityPrompt)
      .StringField("tts_provider", ttsProvider)
      .StringField("speech_locale", speechLocale)
      .StringField("response_locale", responseLocale)
      .StringField("content_identity", contentIdentity, base::OmitEmpty::kYes);
  if (contentUnavailable) w.BoolField("content_unavailable", true);
  w.EndObject();
  return base::Sha256(TRY(w.Finish()));
}

void applyGatewayTestResponse(gatewayTestResult& result, const engine::BindingCatalogue& bindings,
                              const gateway::AIResponse& response, bool sequenceDraftingEnabled) {
  if (response.Type == "communication") {
    result.Matched = true;
    result.ActionType = "communication";
  } else if (response.Type == "single_action") {
    applySingle(result, bindings, response);
  } else if (response.Type == "composite_action") {
    applyComposite(result, bindings, response);
  } else if (response.Type == "multi_action") {
    applyMulti(result, bindings, response, sequenceDraftingEnabled);
  }
}

}  // namespace ombrel::app
