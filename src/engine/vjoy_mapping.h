// How a game's virtual-joystick device maps to the one this system drives; stored in profiles.
#pragma once

#include <cstdint>
#include <string>

namespace ombrel::engine {

struct VJoyDeviceMapping {
  int64_t GameDeviceID = 0;    // "gameDeviceId"
  int64_t OmbrelDeviceID = 0;  // "ombrelDeviceId"
  std::string Mode{};            // "mode"
  bool HidHide = false;        // "hidHide"
};

}  // namespace ombrel::engine
