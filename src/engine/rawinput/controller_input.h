// Controller input as push-to-talk reads it: raw-input devices and their buttons from the
// process-wide provider (started on first use), legacy joysticks through the joystick reader.
#pragma once

#include <memory>

#include "engine/rawinput/provider.h"
#include "platform/input/controller_input.h"
#include "platform/input/joystick_reader.h"

namespace ombrel::rawinput {

class ProviderControllerInput final : public platform::ControllerInput {
 public:
  ProviderControllerInput(std::shared_ptr<Provider> provider,
                          std::shared_ptr<platform::JoystickReader> joysticks);

  std::vector<platform::ControllerDevice> RawInputDevices() override;
  // Any listed device answering to the device text (its path or name, in any of the forms the
  // binding rules accept) has the button down.
  bool RawInputButtonDown(const std::string& device, uint64_t button) override;
  base::Result<bool> IsJoystickButtonPressed(uint64_t joystick_id, uint64_t button) override;

 private:
  std::shared_ptr<Provider> provider_;
  std::shared_ptr<platform::JoystickReader> joysticks_;
};

// Over GetProvider() and this machine's joysticks.
std::shared_ptr<platform::ControllerInput> SystemControllerInput();

}  // namespace ombrel::rawinput
