// Physical game controllers' buttons, read the way the multimedia joystick API reports them:
// a call per read that fills a joyInfoEx and returns 0 or an error number.
#pragma once

#include <cstdint>
#include <memory>

namespace ombrel::platform {

// The multimedia joystick record: thirteen 32-bit fields.
struct joyInfoEx {
  uint32_t size = 0;
  uint32_t flags = 0;
  uint32_t x_pos = 0, y_pos = 0, z_pos = 0, r_pos = 0, u_pos = 0, v_pos = 0;
  uint32_t buttons = 0;     // bit n-1 for button n (1..32)
  uint32_t button_num = 0;  // see the implementations: a pressed button's number, 0 for none
  uint32_t pov = 0;
  uint32_t reserved1 = 0, reserved2 = 0;
};
static_assert(sizeof(joyInfoEx) == 52);

inline constexpr uint32_t kJoyReturnButtons = 0x80;
// Error numbers of the multimedia joystick API.
inline constexpr uint32_t kJoyErrNoError = 0;
inline constexpr uint32_t kJoyErrParms = 165;
inline constexpr uint32_t kJoyErrUnplugged = 167;

class JoystickReader {
 public:
  virtual ~JoystickReader() = default;
  // Fills info for joystick index (0-based); 0 on success, else an error number.
  virtual uint32_t GetPosEx(uint32_t index, joyInfoEx& info) = 0;
};

// This machine's joysticks: "/dev/input/js<index>".
std::shared_ptr<JoystickReader> SystemJoystickReader();

}  // namespace ombrel::platform
