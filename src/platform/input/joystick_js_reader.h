// Joysticks through the Linux joystick interface ("/dev/input/js<N>", linux/joystick.h).
#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/input/joystick_reader.h"

namespace ombrel::platform {

// The js interface reports changes as events, while readers ask for the state now: each
// device stays open and its pending events are drained at every read to keep the button state
// current. button_num is the highest pressed button, 0 when none is pressed.
class JsJoystickReader final : public JoystickReader {
 public:
  // Device nodes are dir/js<index>.
  explicit JsJoystickReader(std::filesystem::path dir = "/dev/input");
  ~JsJoystickReader() override;
  JsJoystickReader(const JsJoystickReader&) = delete;
  JsJoystickReader& operator=(const JsJoystickReader&) = delete;

  uint32_t GetPosEx(uint32_t index, joyInfoEx& info) override;

 private:
  struct Device {
    int fd = -1;
    uint64_t pressed[4] = {};  // buttons 1..256
  };
  std::filesystem::path dir_;
  std::mutex mu_;
  std::map<uint32_t, Device> devices_;
};

}  // namespace ombrel::platform
