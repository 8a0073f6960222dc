// Controller buttons as text, and the rules by which a listed controller answers to a stored
// device text. A device-button binding is the device text, a colon and the 1-based button
// ("\\?\HID#VID_0001&PID_0002&Col02#7&1a2b3c&0&0001#{...}:4").
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::rawinput {

struct Device {
  uintptr_t Handle = 0;    // the raw-input device handle
  std::string Path{};      // the device interface name
  std::string Name{};      // display name: "friendly [instance ID]", or the friendly name
  uint16_t VendorID = 0;
  uint16_t ProductID = 0;
  int ButtonCount = 0;     // the highest button number the device can report
};

// The device's trimmed path, else its trimmed name; "" for no device. It also keys the
// device's button states.
std::string DeviceBindingName(const Device* device);

std::string FormatDeviceButtonBinding(std::string_view name, int64_t button);
std::string FormatDeviceButtonBindingForDevice(const Device* device, int64_t button);

struct DeviceButtonBinding {
  std::string Device{};
  int64_t Button = 0;
  bool OK = false;
};
// Split at the last colon; both sides trimmed; the device text not empty and the button a
// decimal integer of at least 1. The device text may itself hold colons.
DeviceButtonBinding ParseDeviceButtonBinding(std::string_view text);

// "0:col01:3": a joystick number, "col" and a collection number, then the button. Nothing
// makes this form any more; callers refuse it.
bool IsCompactLegacyJoystickBinding(std::string_view text);

// "Col02/7/1a2b3c/0/0001" from the collection and instance segments of a path.
std::string extractInstanceID(std::string_view path);
bool rawInputInstanceIDIsSpecific(std::string_view id);
// "Stick [Col02/7/1a2b3c/0/0001]" -> "Stick [Col02]".
std::string rawInputLegacyDeviceName(std::string_view name);
bool rawInputBindingEqual(std::string_view field, std::string_view text);
bool rawInputDeviceMatchesBinding(const Device* device, std::string_view text);

std::string DeviceSortKey(std::string_view name, std::string_view path);
inline std::string DeviceSortKey(const Device& d) { return DeviceSortKey(d.Name, d.Path); }

using PressedTest = std::function<bool(const std::string& device_text, int64_t button)>;

// The one device (by ascending DeviceSortKey) whose device text the predicate finds with the
// button pressed; nothing when none or several do. D has Path and Name.
template <typename D>
std::optional<D> UniqueDeviceWithPressedButton(std::span<const D> devices, int64_t button,
                                               const PressedTest& pressed) {
  if (devices.empty() || button < 1 || !pressed) return std::nullopt;
  std::vector<D> ordered(devices.begin(), devices.end());
  std::stable_sort(ordered.begin(), ordered.end(), [](const D& a, const D& b) {
    return DeviceSortKey(a.Name, a.Path) < DeviceSortKey(b.Name, b.Path);
  });
  std::optional<D> found;
  for (const D& d : ordered) {
    Device probe{.Path = d.Path, .Name = d.Name};
    std::string text = DeviceBindingName(&probe);
    if (text.empty() || !pressed(text, button)) continue;
    if (found) return std::nullopt;
    found = d;
  }
  return found;
}

}  // namespace ombrel::rawinput
