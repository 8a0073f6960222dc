// HMAC-SHA-256 (RFC 2104) and constant-time comparison of secrets.
#pragma once

#include <string_view>

#include "base/crypto/sha256.h"

namespace ombrel::base {

Sha256Digest HmacSha256(std::string_view key, std::string_view data);

// True when a and b hold the same bytes. The time taken depends only on the lengths, so
// comparing a received MAC or token with the expected one leaks nothing about its content.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace ombrel::base
