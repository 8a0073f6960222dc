// Controller input for tests: devices, raw-input buttons and joystick buttons set by the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/input/controller_input.h"

namespace ombrel::platform {

class FakeControllerInput final : public ControllerInput {
 public:
  void SetDevices(std::vector<ControllerDevice> devices);
  // A button down on the device whose path (or name, when it has no path) is key.
  void SetRawButton(const std::string& key, uint64_t button, bool down);
  void SetJoystickButton(uint64_t joystick_id, uint64_t button, bool down);
  // Every later joystick read fails with err (none: reads work again).
  void SetJoystickError(base::Error err);

  // How many joystick reads have been made; WaitForJoystickReads blocks, in real time up to
  // timeout, until there have been at least n (false on timeout).
  uint64_t JoystickReads() const;
  bool WaitForJoystickReads(uint64_t n,
                            std::chrono::nanoseconds timeout = std::chrono::seconds(10)) const;

  std::vector<ControllerDevice> RawInputDevices() override;
  bool RawInputButtonDown(const std::string& device, uint64_t button) override;
  base::Result<bool> IsJoystickButtonPressed(uint64_t joystick_id, uint64_t button) override;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  uint64_t joystick_reads_ = 0;
  std::vector<ControllerDevice> devices_;
  std::set<std::pair<std::string, uint64_t>> raw_down_;
  std::set<std::pair<uint64_t, uint64_t>> joystick_down_;
  base::Error joystick_error_;
};

}  // namespace ombrel::platform
