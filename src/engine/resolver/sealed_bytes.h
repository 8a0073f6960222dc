// The sealed form shared by every private cache file: a fresh 12-byte nonce, the AES-256-GCM
// ciphertext and its 16-byte tag, without additional data.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/random.h"

namespace ombrel::resolver {

base::Result<std::string> encryptGCM(std::string_view key, std::string_view plaintext,
                                     base::RandomSource& random = base::SystemRandom());
// "ciphertext too short" below 12 bytes; the cipher's authentication error for anything that
// does not verify (another key, another machine, a changed byte).
base::Result<std::string> decryptGCM(std::string_view key, std::string_view sealed);

}  // namespace ombrel::resolver
