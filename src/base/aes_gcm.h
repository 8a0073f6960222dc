// AES-256-GCM authenticated encryption with a 12-byte nonce. The sealed form is the ciphertext
// followed by the 16-byte tag, the layout the service side and our stored files use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrel::base {

inline constexpr size_t kAesGcmKeySize = 32;
inline constexpr size_t kAesGcmNonceSize = 12;
inline constexpr size_t kAesGcmTagSize = 16;

// The fixed error for a tag that does not verify (wrong key, nonce, AAD, or altered data).
const Error& AesGcmAuthFailed();  // "cipher: message authentication failed"

// ciphertext || tag. A nonce must never be reused with the same key.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                               std::string_view plaintext, std::string_view aad);

// The plaintext, or AesGcmAuthFailed() when the tag does not verify: no unverified plaintext is
// ever returned.
Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                               std::string_view sealed, std::string_view aad);

// The same without a second buffer: the n bytes at text become their ciphertext and the tag is
// written to tag (kAesGcmTagSize bytes, not overlapping text).
Error AesGcmSealInPlace(std::string_view key, std::string_view nonce, char* text, size_t n,
                        char* tag, std::string_view aad);

// The same in place: sealed (n bytes, ciphertext || tag) is decrypted over its own ciphertext,
// giving the plaintext's length (n - kAesGcmTagSize). On AesGcmAuthFailed() the bytes that were
// decrypted are wiped, so no unverified plaintext is left in the buffer either.
Result<size_t> AesGcmOpenInPlace(std::string_view key, std::string_view nonce, char* sealed,
                                 size_t n, std::string_view aad);

}  // namespace ombrel::base
