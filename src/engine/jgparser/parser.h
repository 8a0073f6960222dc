// Reads a Joystick Gremlin profile into the devices it names and the device-input to vJoy
// mappings it holds. Two generations: version 14 and later ("R14": inputs, an action library
// and a device list) and versions 1 to 13 ("Old": devices with modes whose axes and buttons
// carry remap actions). The reader only reads.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/records/hardware_records.h"

namespace ombrel::jgparser {

// Stateless; safe to share between threads.
class Parser final : public engine::JGParser {
 public:
  // Errors: "jgparser: no version attribute found", "jgparser: invalid version: %w",
  // "jgparser: unsupported version %d", "jgparser R14: %w", "jgparser Old: %w".
  base::Result<engine::JGProfile> Parse(std::span<const uint8_t> data) override;
};

base::Error parseR14(std::string_view data, engine::JGProfile& profile);
base::Error parseOld(std::string_view data, engine::JGProfile& profile);

// The number after "vjoy" and a later "device" in a device name (any letter case); 0 for none.
int64_t extractVJoyID(std::string_view name);

}  // namespace ombrel::jgparser
