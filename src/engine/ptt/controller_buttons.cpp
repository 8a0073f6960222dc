#include "engine/ptt/controller_buttons.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace ombrel::ptt {
namespace {

std::string Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string RawInputDeviceStateKey(const platform::ControllerDevice& device) {
  std::string path = Trimmed(device.Path);
  return path.empty() ? Trimmed(device.Name) : path;
}

std::optional<platform::ControllerDevice> DeviceWithPressedButton(
    std::span<const platform::ControllerDevice> devices, uint64_t button,
    const ButtonDownTest& down, bool unique) {
  std::vector<platform::ControllerDevice> ordered(devices.begin(), devices.end());
  auto order_key = [](const platform::ControllerDevice& d) {
    return Lower(Trimmed(d.Name)) + '\0' + Lower(Trimmed(d.Path));
  };
  std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
    return order_key(a) < order_key(b);
  });
  std::optional<platform::ControllerDevice> found;
  for (const platform::ControllerDevice& d : ordered) {
    if (!down(RawInputDeviceStateKey(d), button)) continue;
    if (!unique) return d;
    if (found) return std::nullopt;
    found = d;
  }
  return found;
}

}  // namespace ombrel::ptt
