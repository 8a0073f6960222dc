// Interfaces of actuation: key and mouse injection, the virtual joystick, the command and
// sequence executors, axis ramps, controller hiding and joystick-remapper profiles. Methods
// are in slot order (alphabetical).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/execution/action_execution_scope.h"
#include "engine/execution/executor_command.h"
#include "engine/records/hardware_records.h"
#include "engine/records/sequence_records.h"
#include "engine/execution/vjoy_mapping.h"

namespace ombrel::engine {

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  virtual base::Error KeyCombo(const std::vector<std::string>& keys) = 0;
  virtual base::Error MouseClick(const std::string& button) = 0;
  virtual base::Error MouseDown(const std::string& button) = 0;
  virtual base::Error MouseUp(const std::string& button) = 0;
  virtual base::Error PressKey(const std::string& key) = 0;
  virtual base::Error ReleaseKey(const std::string& key) = 0;
  virtual base::Error TypeText(const std::string& text) = 0;
};

// Whether a key combination would be let through.
using KeyComboAdmission = std::function<bool(const std::vector<std::string>& keys)>;

// Capability of an InputInjector: a snapshot of its blocked-keybind policy.
class KeyComboAdmissionProvider {
 public:
  virtual ~KeyComboAdmissionProvider() = default;
  virtual KeyComboAdmission KeyComboAdmissionSnapshot() = 0;
};

// Capability of an InputInjector with a blocked-keybind policy: the refusal a combination would
// get, found without pressing anything. A held combination is pressed key by key, and each key
// alone may pass where the whole combination must not, so holders ask this first.
class KeyComboPolicy {
 public:
  virtual ~KeyComboPolicy() = default;
  virtual base::Error CheckKeyCombo(const std::vector<std::string>& keys) = 0;
};

class VJoyController {
 public:
  virtual ~VJoyController() = default;
  virtual base::Error Acquire(uint64_t device) = 0;
  virtual bool Available() = 0;
  virtual void Relinquish(uint64_t device) = 0;
  virtual void RelinquishAll() = 0;
  virtual base::Error ResetDevice(uint64_t device) = 0;
  virtual base::Error SetAxis(uint64_t device, uint64_t axis, int64_t value) = 0;
  virtual base::Error SetButton(uint64_t device, uint64_t button, bool pressed) = 0;
};

// Capability of a VJoyController.
class VJoyButtonReadiness {
 public:
  virtual ~VJoyButtonReadiness() = default;
  virtual bool ButtonAvailable(uint64_t device, uint64_t button) = 0;
};

class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual base::Error Execute(const ExecutorCommand& cmd) = 0;
};

class SequenceRunner {
 public:
  virtual ~SequenceRunner() = default;
  virtual base::Error Execute(const base::Context& ctx, const SequenceRun& run) = 0;
};

class AxisInterpolator {
 public:
  virtual ~AxisInterpolator() = default;
  // A duration of 0 or less sets the axis at once.
  virtual base::Error Interpolate(uint64_t device, uint64_t axis, int64_t target,
                                  int64_t duration_ms, const std::string& easing) = 0;
  virtual base::Error SetImmediate(uint64_t device, uint64_t axis, int64_t value) = 0;
  virtual void Stop() = 0;
};

// Capability of an AxisInterpolator: a ramp that stops when its lease is cancelled.
class ScopedAxisInterpolator {
 public:
  virtual ~ScopedAxisInterpolator() = default;
  virtual base::Error InterpolateForExecution(std::shared_ptr<ActionExecutionScope> execution,
                                              uint64_t device, uint64_t axis, int64_t value,
                                              int64_t duration_ms, const std::string& easing) = 0;
};

class HidHideService {
 public:
  virtual ~HidHideService() = default;
  virtual bool Available() = 0;
  virtual base::Error Cloak(const std::string& device_instance_path) = 0;
  virtual base::Result<std::vector<HidHideDevice>> ListDevices() = 0;
  virtual base::Error Uncloak(const std::string& device_instance_path) = 0;
  virtual base::Error UncloakAll() = 0;
  virtual base::Error WhitelistApp(const std::string& executable_path) = 0;
};

// Capability of a HidHideService: the cloaked set becomes exactly these vJoy devices (an empty
// list uncloaks what was cloaked).
class VJoyDeviceCloaker {
 public:
  virtual ~VJoyDeviceCloaker() = default;
  virtual base::Error SetCloakedVJoyDevices(const std::vector<int64_t>& vjoy_ids) = 0;
};

// Capability of a CommandExecutor: routes vJoy commands through a profile's device mappings.
class VJoyMappingReceiver {
 public:
  virtual ~VJoyMappingReceiver() = default;
  virtual void SetVJoyMappings(const std::vector<VJoyDeviceMapping>& mappings) = 0;
};

class JGParser {
 public:
  virtual ~JGParser() = default;
  virtual base::Result<JGProfile> Parse(std::span<const uint8_t> data) = 0;
};

}  // namespace ombrel::engine
