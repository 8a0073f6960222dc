#include "engine/records/effective_action.h"

#include "base/formats/json_encoder.h"
#include "base/text/unicode.h"

namespace ombrel::engine {

void WriteJson(base::JsonWriter& w, const EffectiveAction& v) {
  using base::kOmitEmpty;
  w.BeginObject()
      .StringField("id", v.ID)
      .MapField("translations", v.Translations, base::WriteString, kOmitEmpty)
      .StringField("description", v.Description)
      .StringField("category", v.Category)
      .StringField("successiveCalls", v.SuccessiveCalls);
  if (v.Binding) WriteJson(w.Key("binding"), *v.Binding);
  w.StringField("bindingSetId", v.BindingSetID, kOmitEmpty)
      .StringField("source", v.Source)
      .EndObject();
}

std::string NormaliseSuccessiveCalls(std::string_view policy) {
  std::string p = base::TrimLower(policy);
  if (p == "allow" || p == "avoid" || p == "conditional") return p;
  return "conditional";
}

}  // namespace ombrel::engine
