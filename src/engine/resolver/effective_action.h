// The binding records the resolver fingerprints: one action's input (BindingDef) and one action
// of a profile's scoped effective action list (EffectiveAction), with the fields the resolver
// reads. They stand in for the key-binding package's records until that package lands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/composite_definition.h"
#include "engine/json_fwd.h"

namespace ombrel::resolver {

struct BindingDef {
  std::string Type{};                   // "type": "keyboard", "mouse" or "vjoy"; always written
  std::string Key{};                    // "key"
  std::vector<std::string> Modifiers{};  // "modifiers"
  int64_t Button = 0;                   // "button"
  int64_t DeviceID = 0;                 // "device_id"
  std::string Axis{};                   // "axis"
  std::string ActivationMode{};         // "activation_mode"
  int64_t HoldDurationMs = 0;           // "hold_duration_ms"
  std::string Category{};               // "category"
  std::string SuccessiveCalls{};        // "successiveCalls"
  std::optional<engine::CompositeDefinition> Composite{};  // "composite"
};

// Keys in the order above; every key but "type" left out when empty or zero.
void WriteJson(base::JsonWriter& w, const BindingDef& v);

struct EffectiveAction {
  std::string ID{};
  std::map<std::string, std::string> Translations{};  // locale to text
  std::string Description{};
  std::string Category{};
  std::string SuccessiveCalls{};
  std::optional<BindingDef> Binding{};  // the winning binding; none when unbound
  std::string BindingSetID{};
};

// "allow", "avoid" or "conditional" (trimmed, lower-cased); anything else is "conditional".
std::string NormaliseSuccessiveCalls(std::string_view policy);

}  // namespace ombrel::resolver
