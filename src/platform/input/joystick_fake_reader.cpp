#include "platform/input/joystick_fake_reader.h"

namespace ombrel::platform {

void FakeJoystickReader::Set(uint32_t index, uint32_t buttons, uint32_t button_num) {
  std::lock_guard lk(mu_);
  states_[index] = State{buttons, button_num, 0};
}

void FakeJoystickReader::SetError(uint32_t index, uint32_t error) {
  std::lock_guard lk(mu_);
  states_[index].error = error;
}

uint32_t FakeJoystickReader::GetPosEx(uint32_t index, joyInfoEx& info) {
  std::lock_guard lk(mu_);
  calls_.push_back(info);
  auto it = states_.find(index);
  if (it == states_.end()) return kJoyErrUnplugged;
  if (it->second.error != 0) return it->second.error;
  info.buttons = it->second.buttons;
  info.button_num = it->second.button_num;
  return kJoyErrNoError;
}

std::vector<joyInfoEx> FakeJoystickReader::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

}  // namespace ombrel::platform
