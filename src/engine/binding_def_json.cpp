#include "base/json_encoder.h"
#include "engine/binding_def.h"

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

}  // namespace ombrel::engine
