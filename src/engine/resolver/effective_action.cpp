#include "engine/resolver/effective_action.h"

#include "base/json_encoder.h"
#include "engine/commandtext/trim.h"

namespace ombrel::resolver {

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
  if (v.Composite) engine::WriteJson(w.Key("composite"), *v.Composite);
  w.EndObject();
}

std::string NormaliseSuccessiveCalls(std::string_view policy) {
  std::string p = commandtext::TrimLower(policy);
  if (p == "allow" || p == "avoid" || p == "conditional") return p;
  return "conditional";
}

}  // namespace ombrel::resolver
