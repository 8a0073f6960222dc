// Virtual-joystick axis names and their HID usages.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::engine {

inline constexpr uint64_t kAxisX = 0x30;
inline constexpr uint64_t kAxisY = 0x31;
inline constexpr uint64_t kAxisZ = 0x32;
inline constexpr uint64_t kAxisRX = 0x33;
inline constexpr uint64_t kAxisRY = 0x34;
inline constexpr uint64_t kAxisRZ = 0x35;
inline constexpr uint64_t kAxisSL = 0x36;  // slider
inline constexpr uint64_t kAxisDI = 0x37;  // dial

// "x", "y", "z", "rx", "ry", "rz", "sl", "di", trimmed and in any letter case.
base::Result<uint64_t> ParseAxis(std::string_view name);

}  // namespace ombrel::engine
