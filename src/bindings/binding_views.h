// Read-only views of bound actions that the binding service hands to the UI and to other
// services.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bindings/binding_model.h"

namespace ombrel::bindings {

// One bound action in the categorised map sent to the AI gateway.
struct BindingEntry {
  std::string Description{};                          // "description"
  std::map<std::string, std::string> Translations{};  // "translations", left out when empty
  std::string Category{};                             // "category"
  std::string SuccessiveCalls{};                      // "successiveCalls", left out when empty
  std::optional<CompositeDefinition> Composite{};     // "composite", left out when absent
};

// One contribution of one source to one action.
struct BindingActionOrigin {
  std::string ActionID{};                             // "actionId"
  std::map<std::string, std::string> Translations{};  // "translations", left out when empty
  std::string Description{};                          // "description"
  std::string Category{};                             // "category"
  std::string SuccessiveCalls{};                      // "successiveCalls"
  std::string Source{};        // "source": "game_defaults", "file" or "llm_snapshot"
  std::string FilePath{};      // "filePath", left out when empty (always for game defaults)
  std::string FileName{};      // "fileName", left out when empty
  std::string BindingSetID{};  // "bindingSetId", left out when empty
  int64_t Priority = 0;        // "priority": the source's position in the merge order
  bool Effective = false;      // "effective": this contribution won the merge
  bool Available = false;      // "available": the action is in the merged map
  std::optional<BindingDef> Binding{};  // "binding", left out when absent
};

void WriteJson(base::JsonWriter& w, const BindingEntry& v);
void WriteJson(base::JsonWriter& w, const BindingActionOrigin& v);

}  // namespace ombrel::bindings
