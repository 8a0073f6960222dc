#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/records/binding_def.h"
#include "engine/json/json_record_read.h"

namespace ombrel::engine {

// The composite is read by the strict reader below, not by its own (the gateway's) ReadJson.
constexpr auto JsonFieldsOf(const BindingDef*) {
  using V = BindingDef;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{JsonKey("type", &V::Type),
                    JsonKey("key", &V::Key, kOmitIfEmpty),
                    JsonKey("modifiers", &V::Modifiers, kOmitIfEmpty),
                    JsonKey("button", &V::Button, kOmitIfEmpty),
                    JsonKey("device_id", &V::DeviceID, kOmitIfEmpty),
                    JsonKey("axis", &V::Axis, kOmitIfEmpty),
                    JsonKey("activation_mode", &V::ActivationMode, kOmitIfEmpty),
                    JsonKey("hold_duration_ms", &V::HoldDurationMs, kOmitIfEmpty),
                    JsonKey("category", &V::Category, kOmitIfEmpty),
                    JsonKey("successiveCalls", &V::SuccessiveCalls, kOmitIfEmpty),
                    JsonKey("composite", &V::Composite, kOmitIfEmpty | base::kNeverRead)};
}

void WriteJson(base::JsonWriter& w, const BindingDef& v) { base::WriteJsonRecord(w, v); }

void WriteJson(base::JsonWriter& w, const BindingDefMap& v) {
  w.BeginObject();
  for (const auto& [id, def] : v) WriteJson(w.Key(id), def);
  w.EndObject();
}

base::Error ReadStrictCompositeDefinition(const nlohmann::json& j, CompositeDefinition& out) {
  return ReadJsonRecord(j, out, kJsonPathReader);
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
  BindingDef v;
  TRY(ReadJsonTable(j, v, kJsonPathReader));
  std::optional<StrictComposite> composite;
  TRY(ReadJsonTableField(j, "composite", composite, base::kJsonPlain, kJsonPathReader));
  if (composite) v.Composite = std::move(composite->value);
  out = std::move(v);
  return {};
}

}  // namespace ombrel::engine
