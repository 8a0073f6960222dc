#include "engine/pipeline/listening/ptt_debug.h"

#include <fmt/format.h>

namespace ombrel::engine {

std::string pttDebugResolvedBinding(const PTTDebugInfo& info) {
  if (info.InputType == "vjoy" && info.ButtonIndex != 0) {
    return fmt::format("{}:{}", info.JoystickID, info.ButtonIndex);
  }
  if (info.InputType == "rawinput" && !info.RawInputDeviceName.empty() && info.ButtonIndex != 0) {
    return fmt::format("{}:{}", info.RawInputDeviceName, info.ButtonIndex);
  }
  return info.Binding;
}

TelemetryMetadata addPTTDebugMetadata(TelemetryMetadata m, const PTTDebugInfo& info) {
  if (!info.Source.empty()) m["ptt_manager_source"] = info.Source;
  if (!info.Binding.empty()) m["ptt_binding"] = info.Binding;
  if (!info.InputType.empty()) m["ptt_input_type"] = info.InputType;
  if (info.LegacyJoystick || info.InputType == "rawinput" || info.InputType == "vjoy") {
    m["ptt_joystick_id"] = std::to_string(info.JoystickID);
    if (info.ButtonIndex != 0) m["ptt_button_index"] = std::to_string(info.ButtonIndex);
  }
  if (!info.RawInputDeviceName.empty()) m["ptt_raw_input_device"] = info.RawInputDeviceName;
  m["ptt_legacy_joystick"] = info.LegacyJoystick ? "true" : "false";
  if (std::string resolved = pttDebugResolvedBinding(info); !resolved.empty()) {
    m["ptt_resolved_binding"] = resolved;
  }
  return m;
}

}  // namespace ombrel::engine
