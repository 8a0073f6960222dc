// What a push-to-talk provider reports about its binding for telemetry.
#pragma once

#include <cstdint>
#include <string>

namespace ombrel::engine {

struct PTTDebugInfo {
  std::string Source{};
  std::string Binding{};
  std::string InputType{};
  uint64_t JoystickID = 0;
  uint64_t ButtonIndex = 0;
  std::string RawInputDeviceName{};
  bool LegacyJoystick = false;
};

}  // namespace ombrel::engine
