// The push-to-talk binding forms: a key name, a raw-input controller button ("device:N") and a
// legacy joystick button ("N:M"). The compact legacy form with a "col" part is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::ptt {

inline constexpr char kInputKeyboard[] = "keyboard";
inline constexpr char kInputRawInput[] = "rawinput";
// A physical joystick read by number; the name is historical.
inline constexpr char kInputVJoy[] = "vjoy";

struct PTTBinding {
  std::string InputType{};
  int32_t VKCode = 0;  // 0: never reads as pressed
  uint64_t JoystickID = 0;
  uint64_t ButtonIndex = 0;
  std::string RawInputDeviceName{};
  bool LegacyJoystick = false;
};

// Parses one binding. A key name that is not in the table is no error: it binds the keyboard
// with code 0. Errors: "unsupported compact joystick binding %q; rebind using Raw Input",
// "invalid joystick ID %q: %w", "invalid button index %q: %w", "button index must be >= 1".
base::Result<PTTBinding> ParsePTTBinding(std::string_view binding);

// The causes of a number that does not parse: "invalid syntax", "value out of range", wrapped
// as `parsing "TEXT": ...`.
const base::Error& NumberSyntaxError();
const base::Error& NumberRangeError();

struct DeviceButton {
  std::string device;  // trimmed
  uint64_t button = 0;  // at least 1
};

// "device:button", split at the last colon: the trimmed device text is not empty and the
// trimmed button is a decimal integer of at least 1.
std::optional<DeviceButton> ParseDeviceButtonBinding(std::string_view text);

// A device button whose device text, lower-cased and split at every colon, is exactly a decimal
// number that fits 32 bits and "col" followed by a decimal number ("1:col2:5").
bool IsCompactLegacyJoystickBinding(std::string_view text);

}  // namespace ombrel::ptt
