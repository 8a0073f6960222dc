#include "engine/execution/execution_config.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace ombrel::engine {

std::string normaliseSequenceInterruptionMode(std::string_view mode) {
  return base::ToLowerASCII(base::TrimASCIISpace(mode)) == "queue" ? "queue" : "halt";
}

std::optional<std::set<std::string>> confirmationActionSet(const std::vector<std::string>& ids) {
  std::set<std::string> out;
  for (const std::string& id : ids) {
    std::string_view t = base::TrimASCIISpace(id);
    if (!t.empty()) out.emplace(t);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool vjoyMappingUsesRemap(std::string_view mode) {
  const std::string m = base::ToLowerASCII(base::TrimASCIISpace(mode));
  return m.empty() || m == "remap" || m == "remapped";
}

PipelineVJoyMappings normalisePipelineVJoyMappings(const std::vector<VJoyDeviceMapping>& list) {
  std::map<uint64_t, uint64_t> remap;
  std::set<uint64_t> outputs;
  bool configured = false;
  for (const VJoyDeviceMapping& m : list) {
    if (vjoyMappingUsesRemap(m.Mode)) {
      if (m.GameDeviceID > 0 && m.OmbrelDeviceID > 0) {
        remap[static_cast<uint64_t>(m.GameDeviceID)] = static_cast<uint64_t>(m.OmbrelDeviceID);
        outputs.insert(static_cast<uint64_t>(m.OmbrelDeviceID));
        configured = true;
      }
      continue;
    }
    const int64_t device = m.GameDeviceID >= 1 ? m.GameDeviceID : m.OmbrelDeviceID;
    if (device > 0) {
      outputs.insert(static_cast<uint64_t>(device));
      configured = true;
    }
  }
  PipelineVJoyMappings out;
  if (!remap.empty()) out.remap = std::move(remap);
  if (!outputs.empty()) out.outputs = std::move(outputs);
  out.configured = configured;
  return out;
}

}  // namespace ombrel::engine
