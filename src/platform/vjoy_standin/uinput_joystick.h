// One virtual joystick through uinput: eight absolute axes (vJoy's x, y, z, rx, ry, rz,
// slider, dial) over 0..32768, and 32 buttons.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ombrel::vjoy_standin {

inline constexpr int kButtons = 32;
inline constexpr int32_t kAxisMax = 0x8000;

class UinputJoystick {
 public:
  // nullptr when /dev/uinput cannot be opened or the device cannot be created.
  static std::unique_ptr<UinputJoystick> Create(const std::string& name);
  ~UinputJoystick();
  UinputJoystick(const UinputJoystick&) = delete;
  UinputJoystick& operator=(const UinputJoystick&) = delete;

  // usage 0x30..0x37; false for another usage or a failed write.
  bool SetAxis(uint32_t usage, int32_t value);
  // button 1..kButtons
  bool SetButton(uint32_t button, bool pressed);

 private:
  explicit UinputJoystick(int fd) : fd_(fd) {}
  bool Emit(uint16_t type, uint16_t code, int32_t value);
  int fd_;
};

// Whether /dev/uinput can be opened for writing.
bool UinputWritable();

}  // namespace ombrel::vjoy_standin
