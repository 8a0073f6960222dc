// A binding's composite action: two atomic child actions run one after the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/json_fwd.h"

namespace ombrel::engine {

// The delay between the two child actions when the definition gives none.
inline constexpr int64_t kDefaultInterActionDelayMs = 300;

struct CompositeDefinition {
  std::vector<std::string> Actions{};           // "actions": two action IDs
  std::optional<int64_t> InterActionDelayMs{};  // "inter_action_delay_ms", left out when absent

  // The stored delay, or the default when none is stored (an explicit 0 stays 0).
  int64_t EffectiveInterActionDelayMs() const {
    return InterActionDelayMs.value_or(kDefaultInterActionDelayMs);
  }
};

void WriteJson(base::JsonWriter& w, const CompositeDefinition& v);
base::Error ReadJson(const nlohmann::json& j, CompositeDefinition& out);

}  // namespace ombrel::engine
