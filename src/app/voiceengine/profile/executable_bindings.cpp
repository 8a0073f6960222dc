#include "app/voiceengine/profile/executable_bindings.h"

#include <algorithm>

#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "bindings/binding_service.h"

namespace ombrel::app {
namespace {


bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

void addSorted(std::vector<int64_t>& list, int64_t device) {
  auto at = std::lower_bound(list.begin(), list.end(), device);
  if (at == list.end() || *at != device) list.insert(at, device);
}

}  // namespace

bool profileVJoyMappingUsesRemap(const engine::VJoyDeviceMapping& mapping) {
  const std::string mode = base::TrimLower(mapping.Mode);
  return mode.empty() || mode == "remap" || mode == "remapped";
}

runtimeVJoyRoutes newRuntimeVJoyRoutes(const std::vector<engine::VJoyDeviceMapping>& mappings) {
  runtimeVJoyRoutes routes;
  for (const engine::VJoyDeviceMapping& m : mappings) {
    if (profileVJoyMappingUsesRemap(m)) {
      if (m.GameDeviceID > 0 && m.OmbrelDeviceID > 0) {
        routes.remap[m.GameDeviceID] = m.OmbrelDeviceID;
        routes.outputs.insert(m.OmbrelDeviceID);
        routes.configured = true;
      }
      continue;
    }
    const int64_t device = m.GameDeviceID >= 1 ? m.GameDeviceID : m.OmbrelDeviceID;
    if (device > 0) {
      routes.outputs.insert(device);
      routes.configured = true;
    }
  }
  return routes;
}

vjoyHardwareTargets profileVJoyHardwareTargets(const std::vector<engine::VJoyDeviceMapping>& mappings) {
  vjoyHardwareTargets targets;
  for (const engine::VJoyDeviceMapping& m : mappings) {
    const int64_t device =
        profileVJoyMappingUsesRemap(m) || m.GameDeviceID < 1 ? m.OmbrelDeviceID : m.GameDeviceID;
    if (device <= 0) continue;
    addSorted(targets.outputs, device);
    if (m.HidHide) addSorted(targets.hidden, device);
  }
  return targets;
}

bool bindingDefStructurallyExecutable(const engine::BindingDef& def) {
  if (def.Composite) return def.Composite->Actions.size() == 2;
  const std::string type = base::TrimLower(def.Type);
  if (type.empty() || type == "keyboard") return !blank(def.Key);
  if (type == "mouse") return !blank(def.Key) || (def.Button >= 1 && def.Button <= 5);
  if (type == "vjoy") return def.Button > 0 && def.DeviceID > 0;
  return false;
}

std::vector<engine::BindingDef> executableBindingCandidates(
    const std::vector<engine::BindingDef>& candidates, const runtimeVJoyRoutes& routes,
    const vjoyTargetTest& targetAvailable) {
  std::vector<engine::BindingDef> kept;
  for (const engine::BindingDef& c : candidates) {
    if (!bindingDefStructurallyExecutable(c)) continue;
    if (base::TrimLower(c.Type) == "vjoy") {
      if (c.DeviceID <= 0) continue;
      int64_t target = c.DeviceID;
      if (auto it = routes.remap.find(c.DeviceID); it != routes.remap.end()) {
        target = it->second;
      } else if (!routes.outputs.contains(c.DeviceID) && routes.configured) {
        continue;  // the profile routes vJoy, and not this device
      }
      if (!targetAvailable || !targetAvailable(target)) continue;
    }
    kept.push_back(c);  // a value copy: modifiers and composite are the copy's own
  }
  return kept;
}

bool runtimeCompositeAvailable(const std::string& actionID,
                               const engine::CompositeDefinition& composite,
                               const engine::BindingDefMap& executable) {
  if (composite.Actions.size() != 2) return false;
  const std::string& first = composite.Actions[0];
  const std::string& second = composite.Actions[1];
  if (first == second || first == actionID || second == actionID) return false;
  const int64_t delay = composite.EffectiveInterActionDelayMs();
  if (delay < 0 || delay > 10000) return false;
  for (const std::string& child : composite.Actions) {
    auto it = executable.find(child);
    if (it == executable.end() || it->second.Composite) return false;
    if (!bindingDefStructurallyExecutable(it->second)) return false;
  }
  return true;
}

// ---------------- The service's vJoy hardware ----------------

std::map<int64_t, base::Error> ServiceProfiles::applyVJoyProfileHardwareLocked(const std::optional<Profile>& profile) {
  const vjoyHardwareTargets targets =
      profile ? profileVJoyHardwareTargets(profile->VjoyMappings) : vjoyHardwareTargets{};
  std::map<int64_t, base::Error> results;
  if (shared_.vjoy) {
    shared_.vjoy->RelinquishAll();
    for (int64_t device : targets.outputs) {
      base::Error err = shared_.vjoy->Acquire(static_cast<uint64_t>(device));
      if (err) base::Outf("Failed to acquire mapped vJoy device {}: {}\n", device, err.Message());
      results[device] = std::move(err);
    }
  }
  if (shared_.hidhide) {
    if (auto* cloaker = dynamic_cast<engine::VJoyDeviceCloaker*>(shared_.hidhide.get())) {
      if (base::Error err = cloaker->SetCloakedVJoyDevices(targets.hidden)) {
        base::Outf("Failed to update HidHide vJoy devices: {}\n", err.Message());
      }
    } else if (targets.hidden.empty()) {
      static_cast<void>(shared_.hidhide->UncloakAll());
    }
  }
  return results;
}

bool ServiceProfiles::vjoyTargetAvailable(int64_t device, std::map<int64_t, base::Error>& acquisitions) {
  if (auto it = acquisitions.find(device); it != acquisitions.end()) return !it->second;
  if (!shared_.vjoy) {
    acquisitions[device] = base::Error::New("vJoy controller not available");
    return false;
  }
  if (!shared_.vjoy->Available()) {
    acquisitions[device] = base::Error::New("vJoy driver not available");
    return false;
  }
  base::Error err = shared_.vjoy->Acquire(static_cast<uint64_t>(device));
  const bool ok = !err;
  if (!ok) {
    base::Outf("Excluding unavailable vJoy output device {} from active command bindings: {}\n",
               device, err.Message());
  }
  acquisitions[device] = std::move(err);
  return ok;
}

ServiceProfiles::executableBindings ServiceProfiles::prepareExecutableBindings(
    const std::string& profileID, const std::vector<engine::VJoyDeviceMapping>& mappings,
    std::map<int64_t, base::Error>& acquisitions) {
  executableBindings out;
  if (!shared_.bindingSvc) return out;
  std::shared_ptr<const engine::BindingDefMap> active = shared_.bindingSvc->GetActiveBindings(profileID);
  if (!active || active->empty()) return out;
  const bindings::BindingCandidates candidates = shared_.bindingSvc->GetActiveBindingCandidates(profileID);
  const runtimeVJoyRoutes routes = newRuntimeVJoyRoutes(mappings);
  const vjoyTargetTest available = [&](int64_t device) { return vjoyTargetAvailable(device, acquisitions); };

  for (const auto& [actionID, binding] : *active) {  // std::map: ascending byte order
    auto it = candidates.find(actionID);
    std::vector<engine::BindingDef> kept =
        it != candidates.end() && !it->second.empty()
            ? executableBindingCandidates(it->second, routes, available)
            : executableBindingCandidates({binding}, routes, available);
    if (kept.empty()) continue;
    out.defs[actionID] = kept.front();
    out.candidates[actionID] = std::move(kept);
  }
  std::vector<std::string> unusable;
  for (const auto& [actionID, def] : out.defs) {
    if (def.Composite && !runtimeCompositeAvailable(actionID, *def.Composite, out.defs)) {
      unusable.push_back(actionID);
    }
  }
  for (const std::string& actionID : unusable) {
    out.defs.erase(actionID);
    out.candidates.erase(actionID);
  }
  return out;
}

}  // namespace ombrel::app
