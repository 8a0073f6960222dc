// Push-to-talk binding details for press telemetry.
#pragma once

#include <string>

#include "engine/interfaces/app_services.h"
#include "engine/records/ptt_debug_info.h"

namespace ombrel::engine {

// "joystick:button" for a legacy joystick, "device:button" for a raw-input button, else the
// binding text.
std::string pttDebugResolvedBinding(const PTTDebugInfo& info);
TelemetryMetadata addPTTDebugMetadata(TelemetryMetadata metadata, const PTTDebugInfo& info);
// "system" stays; every other source, the empty one included, is the profile key.
std::string normalizePTTSource(const std::string& raw);

}  // namespace ombrel::engine
