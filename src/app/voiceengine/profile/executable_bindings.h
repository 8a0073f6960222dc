// Which of a profile's bindings can be performed on this machine now. A vJoy binding needs a
// virtual-joystick device the driver lets this program take; a composite needs two plain
// children that can be performed. The rules here are pure: the device acquisitions they depend
// on are handed in as a test function.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/records/binding_def.h"
#include "engine/execution/vjoy_mapping.h"

namespace ombrel::app {

// A mapping remaps when its mode, trimmed and lower-cased, is empty, "remap" or "remapped";
// every other mode drives the device directly.
bool profileVJoyMappingUsesRemap(const engine::VJoyDeviceMapping& mapping);

// How the bindings' vJoy device numbers reach output devices.
struct runtimeVJoyRoutes {
  std::map<int64_t, int64_t> remap;  // game device to output device
  std::set<int64_t> outputs;         // devices a binding may name directly
  bool configured = false;           // at least one mapping contributed
};
runtimeVJoyRoutes newRuntimeVJoyRoutes(const std::vector<engine::VJoyDeviceMapping>& mappings);

// The output devices the mappings drive and those of them to hide, each ascending, once.
struct vjoyHardwareTargets {
  std::vector<int64_t> outputs;
  std::vector<int64_t> hidden;
};
vjoyHardwareTargets profileVJoyHardwareTargets(const std::vector<engine::VJoyDeviceMapping>& mappings);

// A composite of two named actions; a keyboard key, a mouse key or button 1..5, a vJoy
// button on a device (an axis alone is not enough).
bool bindingDefStructurallyExecutable(const engine::BindingDef& def);

// Whether an output device can be driven now (may acquire it).
using vjoyTargetTest = std::function<bool(int64_t device)>;

// The candidates, in their order, that can be performed: deep copies.
std::vector<engine::BindingDef> executableBindingCandidates(
    const std::vector<engine::BindingDef>& candidates, const runtimeVJoyRoutes& routes,
    const vjoyTargetTest& targetAvailable);

// Two different children other than the action itself, a delay of 0..10000 ms (300 when
// absent), and each child executable and not itself a composite.
bool runtimeCompositeAvailable(const std::string& actionID,
                               const engine::CompositeDefinition& composite,
                               const engine::BindingDefMap& executable);

}  // namespace ombrel::app
