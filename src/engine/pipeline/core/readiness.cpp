#include <mutex>
#include <shared_mutex>

#include "engine/interfaces/capabilities.h"
#include "base/text/trim.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/response/manual_literal.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {

bool Pipeline::HasExecutableBindings() {
  std::shared_ptr<InputInjector> injector;
  {
    std::shared_lock lk(locks_.mu);
    if (base::TrimmedUnicode(ctx_.activeProfileID).empty() || ctx_.profileConfigurationTransitionActive)
      return false;
    if (!ctx_.bindingDefs.empty()) return true;
    injector = components_.executor;
  }
  // The injector's policy snapshot is taken without the state lock.
  std::optional<KeyComboAdmission> admission;
  if (std::dynamic_pointer_cast<KeyComboAdmissionProvider>(injector)) {
    admission = KeyComboAdmissionOf(injector);
  }

  std::shared_lock lk(locks_.mu);
  // The profile may have changed while the lock was released.
  const std::string profileID = base::TrimmedUnicode(ctx_.activeProfileID);
  if (profileID.empty() || ctx_.profileConfigurationTransitionActive) return false;
  if (!ctx_.bindingDefs.empty()) return true;
  auto readiness = std::dynamic_pointer_cast<ManualCommandReadinessResolver>(components_.resolver);
  if (!readiness) return false;

  const bool haveInjector = components_.executor != nullptr;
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
      if (!spec || !std::dynamic_pointer_cast<VJoyButtonReadiness>(components_.vjoy)) return false;
      auto parsed = parseVJoyButtonSpec(*spec);
      if (!parsed) return false;
      uint64_t device = parsed->device;
      if (auto it = ctx_.vjoyMappings.find(device); it != ctx_.vjoyMappings.end()) {
        device = it->second;
      } else if (ctx_.vjoyMappingsSet && !ctx_.vjoyOutputDevices.contains(device)) {
        return false;
      }
      return VJoyButtonAvailableOf(components_.vjoy, device, parsed->button);
    }
    return false;
  };
  return readiness->HasExecutableManualCommand(profileID, executable);
}

}  // namespace ombrel::engine
