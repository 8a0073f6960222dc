// HKDF with SHA-256 (RFC 5869): extract-then-expand key derivation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::base {

// length output bytes, at most 255 * 32. An empty salt means a salt of 32 zero bytes.
Result<std::string> HkdfSha256(std::string_view ikm, std::string_view salt,
                               std::string_view info, size_t length);

}  // namespace ombrel::base
