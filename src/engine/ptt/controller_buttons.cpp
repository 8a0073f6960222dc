#include "engine/ptt/controller_buttons.h"

#include "engine/rawinput/device.h"

namespace ombrel::ptt {

std::string rawInputDeviceStateKey(const platform::ControllerDevice& device) {
  rawinput::Device d{.Path = device.Path, .Name = device.Name};
  return rawinput::DeviceBindingName(&d);
}

std::optional<platform::ControllerDevice> deviceWithPressedButton(
    std::span<const platform::ControllerDevice> devices, uint64_t button,
    const ButtonDownTest& down) {
  return rawinput::UniqueDeviceWithPressedButton<platform::ControllerDevice>(
      devices, static_cast<int64_t>(button),
      [&](const std::string& key, int64_t b) { return down(key, static_cast<uint64_t>(b)); });
}

}  // namespace ombrel::ptt
