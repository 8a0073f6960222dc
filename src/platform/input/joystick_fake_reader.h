// A JoystickReader for tests: states and error numbers set per joystick index.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/input/joystick_reader.h"

namespace ombrel::platform {

class FakeJoystickReader final : public JoystickReader {
 public:
  // An index without a state reads as unplugged.
  void Set(uint32_t index, uint32_t buttons, uint32_t button_num);
  void SetError(uint32_t index, uint32_t error);

  uint32_t GetPosEx(uint32_t index, joyInfoEx& info) override;
  // The records handed to GetPosEx, as they came in.
  std::vector<joyInfoEx> Calls() const;

 private:
  struct State {
    uint32_t buttons = 0, button_num = 0, error = 0;
  };
  mutable std::mutex mu_;
  std::map<uint32_t, State> states_;
  std::vector<joyInfoEx> calls_;
};

}  // namespace ombrel::platform
