// A profile with three bound actions (one of them always confirmed) and a composite, the
// policy it generates under, and a well-formed answer to its request.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/tooling/starter_request.h"
#include "app/tooling/starter_response.h"
#include "app/tooling/starter_text.h"
#include "base/time/time.h"
#include "engine/records/effective_action.h"

namespace ombrel::app::testing {

inline const std::string kRequestID = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
inline const std::string kInputPolicy = "lp1_input";
inline const std::string kOutputPolicy = "lp1_output";
inline const std::string kProducer = "lp1_producer";
inline const std::string kContext = "si1_context";

inline engine::EffectiveAction Action(const std::string& id, const std::string& key,
                                      const std::string& description,
                                      const std::string& category = "Movement") {
  engine::EffectiveAction a;
  a.ID = id;
  a.Description = description;
  a.Category = category;
  a.SuccessiveCalls = "allow";
  engine::BindingDef b;
  b.Type = "keyboard";
  b.Key = key;
  a.Binding = b;
  a.BindingSetID = "main";
  return a;
}

inline StarterProfile Profile() {
  StarterProfile p;
  p.ID = "prof-1";
  p.Name = "Pilot";
  p.GameName = "Sky Game";
  p.GameID = "skygame";
  p.ActiveBindingSetID = "main";
  p.AlwaysConfirmActions = {"eject"};
  p.LinkedExecutables = {"C:\\Games\\Sky\\sky.exe"};
  p.CatalogueGameEnabled = true;
  p.ManualCommands = {{"open the map", {"show map"}, "map"}};
  p.SequenceTriggers = {"combat mode"};
  return p;
}

inline std::vector<engine::EffectiveAction> Actions() {
  std::vector<engine::EffectiveAction> out{Action("jump", "SPACE", "Jump"),
                                           Action("boost", "B", "Engine boost"),
                                           Action("eject", "E", "Eject seat", "Safety")};
  engine::EffectiveAction combo = Action("combo", "", "Jump and boost");
  combo.Binding->Composite = engine::CompositeDefinition{{"jump", "boost"}, std::nullopt};
  out.push_back(combo);
  return out;
}

// Without the composite, as the generation hands them over.
inline std::vector<engine::EffectiveAction> EligibleActions() {
  auto all = Actions();
  all.pop_back();
  return all;
}

inline starterAPIRequest Request() {
  StarterProfile p = Profile();
  starterAPIRequest r = buildStarterAPIRequest(&p, EligibleActions(), "en-US", "").value();
  r.InputContextID = kContext;
  r.InputPolicyID = kInputPolicy;
  r.OutputPolicyID = kOutputPolicy;
  return r;
}

inline nlohmann::json Mapping(int n, const std::string& action, const std::string& phrase) {
  return {{"entry_id", starterEntryID(kRequestID, n)},
          {"action_id", action},
          {"action_type", "keyboard"},
          {"category", "Movement"},
          {"kind", "exact"},
          {"phrase", phrase},
          {"confidence", 0.9},
          {"keywords", nlohmann::json::array()},
          {"max_gap", 2},
          {"strict_order", false}};
}

inline nlohmann::json AnswerJson(const starterAPIRequest& r, base::Time generated) {
  return {{"request_id", kRequestID},
          {"version", 1},
          {"generation_version", kStarterGenerationVersion},
          {"prompt_version", kStarterPromptVersion},
          {"binding_scope_fingerprint", r.BindingScopeFingerprint},
          {"action_schema_fingerprint", r.ActionSchemaFingerprint},
          {"generated_at", base::FormatRFC3339(generated)},
          {"expires_at", base::FormatRFC3339(generated.Add(std::chrono::seconds(604800)))},
          {"status", "successful"},
          {"mappings", {Mapping(1, "jump", "hop up"), Mapping(2, "boost", "punch it")}},
          {"guide_entry_id", starterEntryID(kRequestID, 1)},
          {"classifier_used", false},
          {"rejected", nlohmann::json::object()},
          {"input_policy_id", kInputPolicy},
          {"output_policy_id", kOutputPolicy},
          {"producer_policy_id", kProducer}};
}

}  // namespace ombrel::app::testing
