#include <mutex>
#include <shared_mutex>

#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/response/manual_literal.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {

bool Pipeline::HasExecutableBindings() {
  std::shared_ptr<InputInjector> injector;
  {
    std::shared_lock lk(mu);
    if (pipelineTrim(activeProfileID).empty() || profileConfigurationTransitionActive) return false;
    if (!bindingDefs.empty()) return true;
    injector = executor;
  }
  // The injector's policy snapshot is taken without the state lock.
  std::optional<KeyComboAdmission> admission;
  if (std::dynamic_pointer_cast<KeyComboAdmissionProvider>(injector)) {
    admission = KeyComboAdmissionOf(injector);
  }

  std::shared_lock lk(mu);
  // The profile may have changed while the lock was released.
  const std::string profileID = pipelineTrim(activeProfileID);
  if (profileID.empty() || profileConfigurationTransitionActive) return false;
  if (!bindingDefs.empty()) return true;
  auto readiness = std::dynamic_pointer_cast<ManualCommandReadinessResolver>(resolver);
  if (!readiness) return false;

  const bool haveInjector = executor != nullptr;
  // Runs under the read side of mu: it reads the vJoy mappings.
  auto executable = [&](const ResolveResult& r) -> bool {
    if (!ManualOnlyResultAllowed(r)) return false;
    if (r.ActionType == "key" || r.ActionType == "keyboard" || r.ActionType == "key_press") {
      auto keys = explicitManualLiteralCombo(r);
      if (!keys || !haveInjector) return false;
      return !admission || (*admission)(*keys);
    }
    if (r.ActionType == "mouse") {
      return explicitManualLiteralMouseButton(r).has_value() && haveInjector;
    }
    if (r.ActionType == "vjoy") {
      auto spec = explicitManualLiteralVJoyButton(r);
      if (!spec || !std::dynamic_pointer_cast<VJoyButtonReadiness>(vjoy)) return false;
      auto parsed = parseVJoyButtonSpec(*spec);
      if (!parsed) return false;
      uint64_t device = parsed->device;
      if (auto it = vjoyMappings.find(device); it != vjoyMappings.end()) {
        device = it->second;
      } else if (vjoyMappingsSet && !vjoyOutputDevices.contains(device)) {
        return false;
      }
      return VJoyButtonAvailableOf(vjoy, device, parsed->button);
    }
    return false;
  };
  return readiness->HasExecutableManualCommand(profileID, executable);
}

}  // namespace ombrel::engine
