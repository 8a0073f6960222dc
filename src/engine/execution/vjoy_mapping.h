// How a game's virtual-joystick device maps to the one this system drives; stored in profiles.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct VJoyDeviceMapping {
  int64_t GameDeviceID = 0;    // "gameDeviceId"
  int64_t OmbrelDeviceID = 0;  // "ombrelDeviceId"
  std::string Mode{};            // "mode"
  bool HidHide = false;        // "hidHide"
};

void WriteJson(base::JsonWriter& w, const VJoyDeviceMapping& v);
base::Error ReadJson(const nlohmann::json& j, VJoyDeviceMapping& out);

}  // namespace ombrel::engine
