// How a manual command's literal input is recognised: a key combination, a mouse button or a
// virtual-joystick button typed by the user instead of an action ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/records/resolve_result.h"

namespace ombrel::engine {

// Matched, a non-blank action, and source "manual" or "manual_fuzzy".
bool ManualOnlyResultAllowed(const ResolveResult& r);

// The key names of a manual literal key command ("LCTRL+S").
std::optional<std::vector<std::string>> explicitManualLiteralCombo(const ResolveResult& r);
// "left", "right", "middle", "button4" or "button5" of a manual literal mouse command.
std::optional<std::string> explicitManualLiteralMouseButton(const ResolveResult& r);
// The trimmed "device:btn:button" of a manual literal vJoy command.
std::optional<std::string> explicitManualLiteralVJoyButton(const ResolveResult& r);

struct vjoyButtonSpec {
  uint64_t device = 0;
  uint64_t button = 0;
};
// "2:btn:5" gives device 2, button 5; both must be unsigned 32-bit numbers other than 0.
std::optional<vjoyButtonSpec> parseVJoyButtonSpec(const std::string& spec);

}  // namespace ombrel::engine
