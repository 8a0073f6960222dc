// The sealed form shared by every private cache file: a fresh 12-byte nonce, the AES-256-GCM
// ciphertext and its 16-byte tag, without additional data.
#pragma once

#include <string>
#include <string_view>

#include "base/aes_gcm.h"
#include "base/error.h"
#include "base/random.h"

namespace ombrel::resolver {

base::Result<std::string> encryptGCM(std::string_view key, std::string_view plaintext,
                                     base::RandomSource& random = base::SystemRandom());
// "ciphertext too short" below 12 bytes; the cipher's authentication error for anything that
// does not verify (another key, another machine, a changed byte).
base::Result<std::string> decryptGCM(std::string_view key, std::string_view sealed);

// The same form made and opened in one buffer, for files as large as the learned cache's:
// a buffer from sealingBuffer holds room for the nonce; the caller appends the plaintext, and
// sealInPlace turns it into the sealed form (nonce, ciphertext, tag) that encryptGCM gives.
// Room for the tag is reserved with the plaintext expected (expected_plaintext bytes).
inline constexpr size_t kSealedOverhead = base::kAesGcmNonceSize + base::kAesGcmTagSize;
std::string sealingBuffer(size_t expected_plaintext);
base::Error sealInPlace(std::string_view key, std::string& buffer,
                        base::RandomSource& random = base::SystemRandom());
// Opens sealed over its own bytes: the plaintext is the view returned, into sealed. Fails as
// decryptGCM does, and then sealed holds no decrypted byte.
base::Result<std::string_view> openInPlace(std::string_view key, std::string& sealed);

}  // namespace ombrel::resolver
