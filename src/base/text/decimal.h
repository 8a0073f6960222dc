// Decimal integers as files and inputs write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrel::base {

// An optional sign and decimal digits, nothing else, fitting 64 bits.
std::optional<int64_t> ParseInt(std::string_view s);

}  // namespace ombrel::base
