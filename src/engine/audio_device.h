// An audio endpoint as listed by capture and shown in settings.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::engine {

// There is no default flag: an empty ID or "default" selects the system's default device.
struct AudioDevice {
  std::string ID{};    // "id"
  std::string Name{};  // "name"
};

inline bool IsDefaultAudioDeviceID(std::string_view id) { return id.empty() || id == "default"; }

}  // namespace ombrel::engine
