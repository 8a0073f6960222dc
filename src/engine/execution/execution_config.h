// The execution side of a profile configuration in the forms execution reads: the
// always-confirm set, the vJoy remapping tables and the sequence interruption mode.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/execution/vjoy_mapping.h"

namespace ombrel::engine {

// "queue" when the trimmed text is "queue" in any letter case, else "halt".
std::string normaliseSequenceInterruptionMode(std::string_view mode);

// Trimmed, non-empty action IDs; none when nothing is left.
std::optional<std::set<std::string>> confirmationActionSet(const std::vector<std::string>& ids);

// An empty mode, "remap" or "remapped" (trimmed, any letter case).
bool vjoyMappingUsesRemap(std::string_view mode);

struct PipelineVJoyMappings {
  std::optional<std::map<uint64_t, uint64_t>> remap;  // game device -> own device
  std::optional<std::set<uint64_t>> outputs;          // devices the profile drives
  bool configured = false;  // some mapping contributed to either table
};

PipelineVJoyMappings normalisePipelineVJoyMappings(const std::vector<VJoyDeviceMapping>& list);

}  // namespace ombrel::engine
