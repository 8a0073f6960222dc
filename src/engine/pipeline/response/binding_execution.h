// Turns one action of the active profile into input for the game: looks its binding up, presses
// and releases keys, mouse buttons or virtual-joystick buttons for the right time, and returns
// what was sent for the action log. Every press passes the execution lease's input gate, so a
// newer command stops it between two presses or mid-hold; releases bypass the gate so what was
// pressed always comes up.
//
// It works on a copy of the pipeline's profile state taken under the pipeline's read lock, so
// no lock is held while input is sent or a hold is waited out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock.h"
#include "base/errors/error.h"
#include "base/crypto/random.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/binding_def.h"
#include "engine/execution/execution_lease.h"
#include "engine/execution/execution_timings.h"
#include "engine/records/profile_configuration.h"
#include "engine/records/resolve_result.h"

namespace ombrel::engine {

using LeaseList = std::vector<std::shared_ptr<actionExecutionLease>>;

// The profile state binding execution reads.
struct bindingExecutionState {
  BindingCatalogue bindings;
  BindingDefMap bindingDefs;
  BindingDefCandidateMap bindingDefCandidates;
  std::map<uint64_t, uint64_t> vjoyMappings;  // game device to output device
  std::set<uint64_t> vjoyOutputDevices;
  bool vjoyMappingsSet = false;
  BindingExecutionTimings timings{25, 80, 2000};
  std::shared_ptr<InputInjector> executor;
  std::shared_ptr<VJoyController> vjoy;
  // Emits an execution telemetry event when telemetry is on; may be empty.
  std::function<void(const std::string& event, const TelemetryMetadata& fields)> telemetry;
  const base::Clock* clock = nullptr;  // the system clock when none
};

// What one executed action was called and what input it produced.
struct actionReceiptCapture {
  std::string ActionName;
  std::string InputSummary;
};

struct vjoyDeviceResolution {
  uint64_t device = 0;  // the device to drive
  bool remapped = false;
  bool known = false;  // remapped, or one of the profile's output devices
  bool mappingsConfigured = false;
};

class BindingExecution {
 public:
  // begin starts a new action execution when the caller brings no lease; it may return none.
  BindingExecution(bindingExecutionState state,
                   std::function<std::shared_ptr<actionExecutionLease>()> begin,
                   base::RandomSource& random = base::SystemRandom());

  struct Result {
    std::string actionName;
    std::string inputSummary;
    base::Error err;
  };
  struct Summary {
    std::string inputSummary;
    base::Error err;
  };

  Result executeKnownBindingActionWithReceipt(std::string_view actionID, int64_t requestedMs,
                                              const LeaseList& leases);
  Summary executeBindingDefWithDurationForReceipt(std::string_view actionID, int64_t requestedMs,
                                                  const LeaseList& leases, const BindingDef& def);
  Summary executeVJoyBindingDefWithDurationMsForReceipt(std::string_view actionID,
                                                        int64_t requestedMs,
                                                        const LeaseList& leases,
                                                        const BindingDef& def);
  base::Error executeHeldKeyCombo(const std::vector<std::string>& keys,
                                  std::chrono::nanoseconds hold, const LeaseList& leases);
  base::Error executeHeldMouseButton(const std::string& button, std::chrono::nanoseconds hold,
                                     const LeaseList& leases);

  // A literal joystick action text of a manual command: "device:btn:button" presses and
  // releases the button after the short-press time; "device:axis:axis:value" sets the axis at
  // once. Emits "Action Executed" on every way out once a lease was had.
  base::Error executeVJoyAction(std::string_view action, const LeaseList& leases);

  bool hasKnownBindingAction(std::string_view actionID) const;
  std::optional<BindingDef> bindingDefForAction(std::string_view actionID) const;
  std::optional<BindingDef> bindingDefFallback(std::string_view actionID) const;
  std::optional<std::string> actionDescriptionForReceipt(std::string_view actionID) const;
  std::string actionNameForReceipt(std::string_view actionID) const;

  vjoyDeviceResolution resolveVJoyDeviceID(uint64_t gameDevice) const;
  std::string vjoyActionInputSummary(std::string_view action) const;
  void enrichResolvedActionTelemetry(TelemetryMetadata& fields, const ResolveResult& result) const;
  void enrichVJoyBindingTelemetry(TelemetryMetadata& fields, const BindingDef& def) const;
  bool enrichVJoyActionTelemetry(TelemetryMetadata& fields, std::string_view action,
                                 std::string_view prefix) const;

  const bindingExecutionState& state() const { return state_; }

 private:
  BindingLease lease(const LeaseList& leases);

  bindingExecutionState state_;
  std::function<std::shared_ptr<actionExecutionLease>()> begin_;
  base::RandomSource& random_;
};

// Releases keys last pressed first, directly on the injector; every key is tried and the first
// failure is reported.
base::Error releaseKeysReverse(InputInjector& injector, const std::vector<std::string>& keys);
// Modifiers (trimmed, blanks dropped) then the key; a blank key is an error.
base::Result<std::vector<std::string>> bindingDefKeyCombo(const BindingDef& def);
// The key when it names a button, else buttons 1-5 as "left", "right", "middle", "button4/5".
base::Result<std::string> mouseButtonFromBindingDef(const BindingDef& def);
// "Mouse button 1" for left, ... "Mouse button 4" for button4; empty when nothing remains.
std::string mouseInputSummary(std::string_view button);
// The action text rewritten for another device: "device:kind:target[:value]".
std::string formatVJoyActionWithDeviceID(uint64_t device, const std::vector<std::string>& parts);
// The action text split at colons into at most four parts (the last keeps further colons).
std::vector<std::string> splitVJoyAction(std::string_view action);
// An unsigned decimal of at most 32 bits, nothing else (no sign, no blanks).
base::Result<uint64_t> parseVJoyUint32(std::string_view text);
// The HID usage of an axis: an unsigned 32-bit decimal as it is, else an axis name.
base::Result<uint64_t> parseVJoyAxisID(std::string_view text);

}  // namespace ombrel::engine
