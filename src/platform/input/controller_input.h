// Game-controller buttons as the push-to-talk poller reads them: controllers known to the
// raw-input provider (by device path or name) and legacy joysticks by number. The
// implementation over the provider is rawinput::SystemControllerInput().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

struct ControllerDevice {
  std::string Path{};
  std::string Name{};
};

class ControllerInput {
 public:
  virtual ~ControllerInput() = default;
  // Starts the provider (once) and returns a snapshot of the known devices, in no fixed order.
  virtual std::vector<ControllerDevice> RawInputDevices() = 0;
  // Starts the provider (once); true when the 1-based button is down on a known device whose
  // path or name matches the device text.
  virtual bool RawInputButtonDown(const std::string& device, uint64_t button) = 0;
  // Reads a legacy joystick by number; the 1-based button's state, or why it could not be read.
  virtual base::Result<bool> IsJoystickButtonPressed(uint64_t joystick_id, uint64_t button) = 0;
};

// "controller input not available": the joystick reading of the stand-in below.
const base::Error& ControllerInputNotAvailable();

// No devices, no button down, joystick reads fail.
std::shared_ptr<ControllerInput> UnavailableControllerInput();

}  // namespace ombrel::platform
