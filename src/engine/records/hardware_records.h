// Controller-hiding devices and joystick-remapper profiles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct HidHideDevice {
  std::string InstancePath{};  // "instancePath"
  std::string Description{};   // "description"
  bool Cloaked = false;      // "cloaked"
};

struct JGDevice {
  std::string ID{};        // "id"
  std::string Name{};      // "name"
  bool IsVJoy = false;   // "isVjoy"
  int64_t VJoyID = 0;    // "vjoyId"
};

struct JGMapping {
  std::string SourceDeviceID{};  // "sourceDeviceId"
  std::string SourceType{};      // "sourceType"
  int64_t SourceID = 0;        // "sourceId"
  int64_t TargetVJoyID = 0;    // "targetVjoyId"
  std::string TargetType{};      // "targetType"
  int64_t TargetID = 0;        // "targetId"
};

struct JGProfile {
  std::string Version{};             // "version"
  std::vector<JGDevice> Devices{};   // "devices"
  std::vector<JGMapping> Mappings{}; // "mappings"
};

void WriteJson(base::JsonWriter& w, const HidHideDevice& v);
void WriteJson(base::JsonWriter& w, const JGDevice& v);
void WriteJson(base::JsonWriter& w, const JGMapping& v);
void WriteJson(base::JsonWriter& w, const JGProfile& v);

}  // namespace ombrel::engine
