#include "engine/vjoy/joystick_state.h"

#include <algorithm>

namespace ombrel::vjoy {
namespace {

bool joystickButtonInList(const std::vector<uint32_t>& list, uint32_t button) {
  return std::find(list.begin(), list.end(), button) != list.end();
}

}  // namespace

base::Result<JoystickSnapshot> ReadJoystickState(platform::JoystickReader& reader,
                                                 uint32_t index) {
  platform::joyInfoEx info;
  info.size = sizeof(platform::joyInfoEx);
  info.flags = platform::kJoyReturnButtons;
  uint32_t err = reader.GetPosEx(index, info);
  if (err != 0) {
    return base::Failf("joyGetPosEx failed for joystick {} (err={})", index, err);
  }
  return JoystickSnapshot{info.buttons, info.button_num, {}};
}

base::Result<JoystickSnapshot> ReadJoystickState(uint32_t index) {
  return ReadJoystickState(*platform::SystemJoystickReader(), index);
}

base::Result<bool> JoystickButtonPressed(const JoystickSnapshot& state, uint32_t button) {
  if (button == 0) return base::Fail(base::Error::New("button index must be >= 1"));
  if (button <= 32) return (state.Buttons & (uint32_t{1} << (button - 1))) != 0;
  return joystickButtonInList(state.PressedHigh, button) || state.ButtonNum == button;
}

base::Result<bool> IsJoystickButtonPressed(platform::JoystickReader& reader, uint32_t index,
                                           uint32_t button) {
  if (button == 0) return base::Fail(base::Error::New("button index must be >= 1"));
  JoystickSnapshot state = TRY(ReadJoystickState(reader, index));
  return JoystickButtonPressed(state, button);
}

base::Result<bool> IsJoystickButtonPressed(uint32_t index, uint32_t button) {
  return IsJoystickButtonPressed(*platform::SystemJoystickReader(), index, button);
}

std::optional<uint32_t> DetectJoystickButtonPress(const JoystickSnapshot& previous,
                                                  const JoystickSnapshot& current) {
  uint32_t fresh = current.Buttons & ~previous.Buttons;
  for (uint32_t b = 1; b <= 32; ++b) {
    if (fresh & (uint32_t{1} << (b - 1))) return b;
  }
  for (uint32_t b : current.PressedHigh) {
    if (b > 32 && !joystickButtonInList(previous.PressedHigh, b)) return b;
  }
  if (current.ButtonNum > 32 && current.ButtonNum != previous.ButtonNum) {
    return current.ButtonNum;
  }
  return std::nullopt;
}

}  // namespace ombrel::vjoy
