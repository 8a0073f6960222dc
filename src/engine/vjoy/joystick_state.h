// Buttons of physical joysticks, for push-to-talk on a joystick button and binding capture.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/errors/error.h"
#include "platform/input/joystick_reader.h"

namespace ombrel::vjoy {

struct JoystickSnapshot {
  uint32_t Buttons = 0;    // bit n-1 for button n, buttons 1..32
  uint32_t ButtonNum = 0;  // the reader's current button number
  std::vector<uint32_t> PressedHigh;  // pressed buttons above 32; this reader leaves it empty
};

// "joyGetPosEx failed for joystick %d (err=%d)" when the reader reports an error.
base::Result<JoystickSnapshot> ReadJoystickState(platform::JoystickReader& reader,
                                                 uint32_t index);
base::Result<JoystickSnapshot> ReadJoystickState(uint32_t index);  // the system's joysticks

// button from 1: from the mask for 1..32; above that, in PressedHigh or equal to ButtonNum.
base::Result<bool> JoystickButtonPressed(const JoystickSnapshot& state, uint32_t button);
base::Result<bool> IsJoystickButtonPressed(platform::JoystickReader& reader, uint32_t index,
                                           uint32_t button);
base::Result<bool> IsJoystickButtonPressed(uint32_t index, uint32_t button);

// The button newly pressed between two snapshots, nullopt when none.
std::optional<uint32_t> DetectJoystickButtonPress(const JoystickSnapshot& previous,
                                                  const JoystickSnapshot& current);

}  // namespace ombrel::vjoy
