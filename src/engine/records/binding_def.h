// One action's executable input binding, as the key-binding records give it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/records/composite_definition.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct BindingDef {
  std::string Type{};                    // "type": "keyboard", "mouse" or "vjoy"; always written
  std::string Key{};                     // "key"
  std::vector<std::string> Modifiers{};  // "modifiers"
  int64_t Button = 0;                    // "button"
  int64_t DeviceID = 0;                  // "device_id"
  std::string Axis{};                    // "axis"
  std::string ActivationMode{};          // "activation_mode"
  int64_t HoldDurationMs = 0;            // "hold_duration_ms"
  std::string Category{};                // "category"
  std::string SuccessiveCalls{};         // "successiveCalls"
  std::optional<CompositeDefinition> Composite{};  // "composite"
};

// Action ID to binding.
using BindingDefMap = std::map<std::string, BindingDef>;

// Keys in the order above; every key but "type" left out when empty or zero.
void WriteJson(base::JsonWriter& w, const BindingDef& v);
// An object ordered by action ID in byte order.
void WriteJson(base::JsonWriter& w, const BindingDefMap& v);
// Absent keys and nulls stay empty; a value of the wrong type is an error.
base::Error ReadJson(const nlohmann::json& j, BindingDef& out);

}  // namespace ombrel::engine
