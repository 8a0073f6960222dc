// One action of a profile's effective action list, with its winning binding, and the
// successive-call policy every view of an action carries in normalised form.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records/binding_def.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct EffectiveAction {
  std::string ID{};                                   // "id"
  std::map<std::string, std::string> Translations{};  // "translations": locale to text, left out when empty
  std::string Description{};                          // "description": the ID when nothing better is known
  std::string Category{};                             // "category": "uncategorized" at least
  std::string SuccessiveCalls{};                      // "successiveCalls", normalised
  std::optional<BindingDef> Binding{};                // "binding": none when unbound
  std::string BindingSetID{};                         // "bindingSetId", left out when empty
  std::string Source{};                               // "source": "default", "file" or "llm_snapshot"
};

void WriteJson(base::JsonWriter& w, const EffectiveAction& v);

// "allow", "avoid" or "conditional" (trimmed, lower-cased); anything else is "conditional".
std::string NormaliseSuccessiveCalls(std::string_view policy);

}  // namespace ombrel::engine
