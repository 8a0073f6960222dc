#include "platform/input/fake_controller_input.h"

namespace ombrel::platform {

void FakeControllerInput::SetDevices(std::vector<ControllerDevice> devices) {
  std::lock_guard lk(mu_);
  devices_ = std::move(devices);
}

void FakeControllerInput::SetRawButton(const std::string& key, uint64_t button, bool down) {
  std::lock_guard lk(mu_);
  if (down)
    raw_down_.insert({key, button});
  else
    raw_down_.erase({key, button});
}

void FakeControllerInput::SetJoystickButton(uint64_t joystick_id, uint64_t button, bool down) {
  std::lock_guard lk(mu_);
  if (down)
    joystick_down_.insert({joystick_id, button});
  else
    joystick_down_.erase({joystick_id, button});
}

void FakeControllerInput::SetJoystickError(base::Error err) {
  std::lock_guard lk(mu_);
  joystick_error_ = std::move(err);
}

uint64_t FakeControllerInput::JoystickReads() const {
  std::lock_guard lk(mu_);
  return joystick_reads_;
}

bool FakeControllerInput::WaitForJoystickReads(uint64_t n, std::chrono::nanoseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return joystick_reads_ >= n; });
}

std::vector<ControllerDevice> FakeControllerInput::RawInputDevices() {
  std::lock_guard lk(mu_);
  return devices_;
}

bool FakeControllerInput::RawInputButtonDown(const std::string& device, uint64_t button) {
  std::lock_guard lk(mu_);
  // A device answers to its path and to its name, like the real provider.
  for (const ControllerDevice& d : devices_) {
    if (d.Path != device && d.Name != device) continue;
    const std::string& key = d.Path.empty() ? d.Name : d.Path;
    if (raw_down_.contains({key, button})) return true;
  }
  return false;
}

base::Result<bool> FakeControllerInput::IsJoystickButtonPressed(uint64_t joystick_id,
                                                                uint64_t button) {
  std::lock_guard lk(mu_);
  ++joystick_reads_;
  cv_.notify_all();
  if (joystick_error_) return base::Fail(joystick_error_);
  return joystick_down_.contains({joystick_id, button});
}

}  // namespace ombrel::platform
