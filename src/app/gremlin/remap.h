// Rewriting a Joystick Gremlin profile so that every input it already sends to one of the
// game's vJoy devices is also taken from the matching input of this system's own vJoy device.
// Both layouts work on the XML tree in place; after a failure the caller discards the tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gremlin/xml_tree.h"
#include "base/errors/error.h"

namespace ombrel::app {

// Which own device (source) feeds which game device (target). Sources are unique.
struct gremlinRemapPair {
  int64_t SourceVJoyID = 0;
  int64_t TargetVJoyID = 0;
};

struct GremlinAppliedMapping {
  int64_t SourceVJoyID = 0;    // "sourceVJoyId"
  int64_t TargetVJoyID = 0;    // "targetVJoyId"
  std::string SourceDeviceID{};  // "sourceDeviceId", left out when empty
  int64_t Inputs = 0;          // "inputs"
};

struct gremlinRewriteResult {
  std::string Version{};  // "v14" or "v9"
  int64_t AddedMappings = 0;
  int64_t UpdatedMappings = 0;
  std::vector<GremlinAppliedMapping> AppliedMappings{};
};

struct gremlinTargetKey {
  std::string Type{};
  int64_t ID = 0;
  friend auto operator<=>(const gremlinTargetKey&, const gremlinTargetKey&) = default;
};

struct gremlinTargetInput {
  std::string Type{};
  int64_t ID = 0;
  const xmlTreeElement* TemplateAction = nullptr;  // R14 only
};

// vJoy ID to the lower-case GUID (no braces) that Joystick Gremlin logged for it.
using gremlinRuntimeVJoyIDs = std::map<int64_t, std::string>;

// Keys by type (bytes ascending), then number.
std::vector<gremlinTargetKey> sortedTargetKeys(
    const std::map<gremlinTargetKey, gremlinTargetInput>& inputs);

// The runtime IDs from "system.log" beside the profile; nullopt when it cannot be read.
std::optional<gremlinRuntimeVJoyIDs> gremlinR14RuntimeVJoyDeviceIDs(
    const std::filesystem::path& profile_path);
gremlinRuntimeVJoyIDs parseR14VJoyDeviceIDsFromGremlinLog(std::string_view log);

// Version 14 and later. runtime_ids may be null.
base::Result<gremlinRewriteResult> generateGremlinR14(xmlTreeElement& root,
                                                      const std::vector<gremlinRemapPair>& pairs,
                                                      const gremlinRuntimeVJoyIDs* runtime_ids);
// Versions 1 to 13.
base::Result<gremlinRewriteResult> generateGremlinV9(xmlTreeElement& root,
                                                     const std::vector<gremlinRemapPair>& pairs);

}  // namespace ombrel::app
