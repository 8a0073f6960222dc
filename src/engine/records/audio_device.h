// An audio endpoint as listed by capture and shown in settings.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

// There is no default flag: an empty ID or "default" selects the system's default device.
struct AudioDevice {
  std::string ID{};    // "id"
  std::string Name{};  // "name"
};

inline bool IsDefaultAudioDeviceID(std::string_view id) { return id.empty() || id == "default"; }

void WriteJson(base::JsonWriter& w, const AudioDevice& v);

}  // namespace ombrel::engine
