#include "engine/rawinput/controller_input.h"

#include <limits>

#include "engine/vjoy/joystick_state.h"

namespace ombrel::rawinput {

ProviderControllerInput::ProviderControllerInput(std::shared_ptr<Provider> provider,
                                                 std::shared_ptr<platform::JoystickReader> joysticks)
    : provider_(std::move(provider)), joysticks_(std::move(joysticks)) {}

std::vector<platform::ControllerDevice> ProviderControllerInput::RawInputDevices() {
  (void)provider_->Start();
  std::vector<platform::ControllerDevice> out;
  for (const Device& d : provider_->Devices()) out.push_back(platform::ControllerDevice{d.Path, d.Name});
  return out;
}

bool ProviderControllerInput::RawInputButtonDown(const std::string& device, uint64_t button) {
  (void)provider_->Start();
  if (button == 0 || button > static_cast<uint64_t>(std::numeric_limits<int>::max())) return false;
  return provider_->GetDeviceState(device, static_cast<int>(button));
}

base::Result<bool> ProviderControllerInput::IsJoystickButtonPressed(uint64_t joystick_id, uint64_t button) {
  if (joystick_id > std::numeric_limits<uint32_t>::max() || button > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  return vjoy::IsJoystickButtonPressed(*joysticks_, static_cast<uint32_t>(joystick_id),
                                       static_cast<uint32_t>(button));
}

std::shared_ptr<platform::ControllerInput> SystemControllerInput() {
  static const std::shared_ptr<platform::ControllerInput> input =
      std::make_shared<ProviderControllerInput>(GetProvider(), platform::SystemJoystickReader());
  return input;
}

}  // namespace ombrel::rawinput
