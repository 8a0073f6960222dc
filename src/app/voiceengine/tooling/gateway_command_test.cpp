#include "app/voiceengine/tooling/gateway_command_test.h"

#include "app/profiles/profile_json.h"
#include "base/json_encoder.h"
#include "base/unicode.h"
#include "engine/gateway/records_json.h"
#include "engine/pipeline/response/dry_run_payload.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

constexpr int64_t kMaxCompositeDelayMs = 10'000;

// An unreadable first command only stops the application of that response.
template <typename Command>
base::Error parseGatewayCommand(const std::string& rawCommands, Command& target) {
  json commands = json::parse(rawCommands, nullptr, false);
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

void applySingle(json& r, const engine::BindingCatalogue& b, const gateway::AIResponse& response) {
  gateway::SingleActionCommand c;
  if (parseGatewayCommand(response.Commands, c)) return;
  r["action"] = c.ActionID;
  r["actionType"] = "single_action";
  if (bound(b, c.ActionID)) {
    r["matched"] = true;
    r["confidence"] = c.Confidence;
    return;
  }
  r["matched"] = false;
  r["policyBlocked"] = "unknown_single_action";
  r["description"] = "Gateway returned an action ID not found in current bindings";
}

void applyComposite(json& r, const engine::BindingCatalogue& b, const gateway::AIResponse& response) {
  gateway::CompositeActionCommand c;
  if (parseGatewayCommand(response.Commands, c)) return;
  r["actionType"] = "composite_action";
  const bool delayOK =
      !c.InterActionDelayMs || (*c.InterActionDelayMs >= 0 && *c.InterActionDelayMs <= kMaxCompositeDelayMs);
  if (c.Actions.size() != 2 || c.Actions[0] == c.Actions[1] || !delayOK) {
    r["policyBlocked"] = "invalid_composite_action";
    return;
  }
  for (const std::string& id : c.Actions) {
    if (!atomicBinding(b, id)) {
      r["matched"] = false;
      r["policyBlocked"] = "unknown_composite_child";
      r["description"] = "Gateway returned a composite without two current atomic bindings";
      return;
    }
  }
  r["matched"] = true;
  r["action"] = c.Actions[0] + " + " + c.Actions[1];
  r["actions"] = c.Actions;
  r["confidence"] = c.Confidence;
}

void applyMulti(json& r, const engine::BindingCatalogue& b, const gateway::AIResponse& response,
                bool drafting) {
  r["actionType"] = "sequence";
  auto refuse = [&r](const char* code, const char* description) {
    r["matched"] = false;
    r["action"] = "";
    r["policyBlocked"] = code;
    r["description"] = description;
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
  r["matched"] = true;
  r["action"] = c.SequenceName;
  r["sequenceSteps"] = std::move(steps);
  r["saveSequence"] = c.SaveSequence;
}

}  // namespace

json gatewayTestDefaults() {
  return {{"matched", false}, {"action", ""},     {"actionType", ""},
          {"source", "gateway"}, {"confidence", 0.0}, {"type", ""}};
}

json gatewayTestFailure(const std::string& message) {
  json r = gatewayTestDefaults();
  r["error"] = message;
  return r;
}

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

void applyGatewayTestResponse(json& result, const engine::BindingCatalogue& bindings,
                              const gateway::AIResponse& response, bool sequenceDraftingEnabled) {
  if (response.Type == "communication") {
    result["matched"] = true;
    result["actionType"] = "communication";
  } else if (response.Type == "single_action") {
    applySingle(result, bindings, response);
  } else if (response.Type == "composite_action") {
    applyComposite(result, bindings, response);
  } else if (response.Type == "multi_action") {
    applyMulti(result, bindings, response, sequenceDraftingEnabled);
  }
}

}  // namespace ombrel::app
