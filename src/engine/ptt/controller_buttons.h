// Choosing a controller by a pressed button, for the upgrade of a legacy joystick binding.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/input/controller_input.h"

namespace ombrel::ptt {

// The text a device's state is asked by: its trimmed path, or its trimmed name without one.
std::string rawInputDeviceStateKey(const platform::ControllerDevice& device);

using ButtonDownTest = std::function<bool(const std::string& state_key, uint64_t button)>;

// The one device, in the stable order of trimmed lower-cased name, a NUL and trimmed
// lower-cased path, whose state key shows the button down; none when two or more do.
std::optional<platform::ControllerDevice> deviceWithPressedButton(
    std::span<const platform::ControllerDevice> devices, uint64_t button,
    const ButtonDownTest& down);

}  // namespace ombrel::ptt
