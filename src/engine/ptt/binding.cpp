#include "engine/ptt/binding.h"

#include <cctype>
#include <limits>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/ptt/key_names.h"
#include "engine/rawinput/device.h"

namespace ombrel::ptt {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

base::Error NumberError(std::string_view text, const base::Error& cause) {
  return base::Wrap(cause, "parsing " + base::Quote(text));
}

// Unsigned decimal digits only, as joystick numbers are written.
base::Result<uint32_t> ParseUint32(std::string_view s) {
  if (!AllDigits(s)) return base::Fail(NumberError(s, NumberSyntaxError()));
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return base::Fail(NumberError(s, NumberRangeError()));
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

const base::Error& NumberSyntaxError() {
  static const base::Error e = base::Error::New("invalid syntax");
  return e;
}

const base::Error& NumberRangeError() {
  static const base::Error e = base::Error::New("value out of range");
  return e;
}

// The controller-button rules are the raw-input package's; push-to-talk reads them as they are.
std::optional<DeviceButton> ParseDeviceButtonBinding(std::string_view text) {
  rawinput::DeviceButtonBinding b = rawinput::ParseDeviceButtonBinding(text);
  if (!b.OK) return std::nullopt;
  return DeviceButton{std::move(b.Device), static_cast<uint64_t>(b.Button)};
}

bool IsCompactLegacyJoystickBinding(std::string_view text) {
  return rawinput::IsCompactLegacyJoystickBinding(text);
}

base::Result<PTTBinding> ParsePTTBinding(std::string_view binding) {
  PTTBinding b;
  size_t first_colon = binding.find(':');
  if (first_colon == std::string_view::npos) {
    b.InputType = kInputKeyboard;
    b.VKCode = VirtualKeyForName(CanonicalKeyName(binding));
    return b;
  }
  if (IsCompactLegacyJoystickBinding(binding)) {
    return base::Failf("unsupported compact joystick binding {}; rebind using Raw Input",
                       base::Quote(binding));
  }
  if (std::optional<DeviceButton> raw = ParseDeviceButtonBinding(binding);
      raw && !ParseUint32(raw->device)) {
    b.InputType = kInputRawInput;
    b.RawInputDeviceName = raw->device;
    b.ButtonIndex = raw->button;
    return b;
  }
  std::string_view joystick_part = binding.substr(0, first_colon);
  std::string_view button_part = binding.substr(first_colon + 1);
  base::Result<uint32_t> joystick = ParseUint32(base::TrimASCIISpace(joystick_part));
  if (!joystick) {
    return base::Fail(base::Wrapf(std::move(joystick).error(), "invalid joystick ID {}",
                                  base::Quote(joystick_part)));
  }
  base::Result<uint32_t> button = ParseUint32(base::TrimASCIISpace(button_part));
  if (!button) {
    return base::Fail(base::Wrapf(std::move(button).error(), "invalid button index {}",
                                  base::Quote(button_part)));
  }
  if (*button == 0) return base::Failf("button index must be >= 1");
  b.InputType = kInputVJoy;
  b.JoystickID = *joystick;
  b.ButtonIndex = *button;
  b.LegacyJoystick = true;
  return b;
}

}  // namespace ombrel::ptt
