// One input instruction for the command executor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/execution/action_execution_scope.h"

namespace ombrel::engine {

struct ExecutorCommand {
  // "key", "type", "mouse", "key_combo", "vjoy_button", "vjoy_axis" or "vjoy_axis_smooth".
  std::string Type{};
  std::vector<std::string> Keys;  // key names (key and key-combination commands)
  std::string Text{};               // text to type
  std::string Button{};             // mouse button
  uint64_t DeviceID = 0;          // vJoy device as configured in the profile
  uint64_t VJoyBtn = 0;
  uint64_t Axis = 0;
  int64_t Value = 0;              // axis target value
  int64_t Duration = 0;           // hold or ramp time, ms
  std::string Easing{};             // ramp shape of smooth axis commands
  bool Pressed = false;           // vJoy buttons: press and hold (true) or release (false)
  std::shared_ptr<ActionExecutionScope> Execution{};  // the lease the input runs under
};

}  // namespace ombrel::engine
