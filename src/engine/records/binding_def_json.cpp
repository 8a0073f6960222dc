#include "base/formats/json_encoder.h"
#include "engine/records/binding_def.h"
#include "engine/json/json_read.h"

namespace ombrel::engine {

void WriteJson(base::JsonWriter& w, const BindingDef& v) {
  using base::kOmitEmpty;
  w.BeginObject()
      .StringField("type", v.Type)
      .StringField("key", v.Key, kOmitEmpty)
      .StringArrayField("modifiers", v.Modifiers, kOmitEmpty)
      .IntField("button", v.Button, kOmitEmpty)
      .IntField("device_id", v.DeviceID, kOmitEmpty)
      .StringField("axis", v.Axis, kOmitEmpty)
      .StringField("activation_mode", v.ActivationMode, kOmitEmpty)
      .IntField("hold_duration_ms", v.HoldDurationMs, kOmitEmpty)
      .StringField("category", v.Category, kOmitEmpty)
      .StringField("successiveCalls", v.SuccessiveCalls, kOmitEmpty);
  if (v.Composite) WriteJson(w.Key("composite"), *v.Composite);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const BindingDefMap& v) {
  w.BeginObject();
  for (const auto& [id, def] : v) WriteJson(w.Key(id), def);
  w.EndObject();
}

base::Error ReadStrictCompositeDefinition(const nlohmann::json& j, CompositeDefinition& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  CompositeDefinition v;
  TRY(r.StringList("actions", v.Actions));
  TRY(r.OptionalInt("inter_action_delay_ms", v.InterActionDelayMs));
  out = std::move(v);
  return {};
}

namespace {

// Picks the strict reader above for the nested member, in place of the gateway's.
struct StrictComposite {
  CompositeDefinition value;
};

base::Error ReadJson(const nlohmann::json& j, StrictComposite& out) {
  return ReadStrictCompositeDefinition(j, out.value);
}

}  // namespace

base::Error ReadJson(const nlohmann::json& j, BindingDef& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  BindingDef v;
  TRY(r.String("type", v.Type));
  TRY(r.String("key", v.Key));
  TRY(r.StringList("modifiers", v.Modifiers));
  TRY(r.Int("button", v.Button));
  TRY(r.Int("device_id", v.DeviceID));
  TRY(r.String("axis", v.Axis));
  TRY(r.String("activation_mode", v.ActivationMode));
  TRY(r.Int("hold_duration_ms", v.HoldDurationMs));
  TRY(r.String("category", v.Category));
  TRY(r.String("successiveCalls", v.SuccessiveCalls));
  std::optional<StrictComposite> composite;
  TRY(r.Optional("composite", composite));
  if (composite) v.Composite = std::move(composite->value);
  out = std::move(v);
  return {};
}

}  // namespace ombrel::engine
