// UUIDs (RFC 9562). Generated identifiers are random version-4 UUIDs written in the canonical
// lower-case 8-4-4-4-12 form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/crypto/random.h"

namespace ombrel::base {

struct UUID {
  std::array<uint8_t, 16> bytes{};

  // Canonical lower-case text.
  std::string String() const;
  int Version() const { return bytes[6] >> 4; }

  friend bool operator==(const UUID&, const UUID&) = default;
};

// A random version-4 UUID (variant RFC 9562) from the given source.
Result<UUID> NewRandomUUID(RandomSource& random = SystemRandom());
// Its canonical text, the form every generated identifier takes.
Result<std::string> NewUUID(RandomSource& random = SystemRandom());

// Parses the 36-character 8-4-4-4-12 form; hexadecimal digits of either case. No braces, URN
// prefix or missing hyphens. Any version and variant.
Result<UUID> ParseUUID(std::string_view text);
bool IsValidUUID(std::string_view text);

}  // namespace ombrel::base
