// AES-256-GCM authenticated encryption with a 12-byte nonce. The sealed form is the ciphertext
// followed by the 16-byte tag, the layout the service side and our stored files use.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/error.h"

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

// AesGcmSeal for a message given in pieces, each encrypted over its own bytes as it comes, so a
// message too large to hold whole can be written as it is made. The ciphertext and tag are
// those AesGcmSeal gives for the whole message.
class AesGcmSealer {
 public:
  static Result<AesGcmSealer> Start(std::string_view key, std::string_view nonce,
                                    std::string_view aad);
  AesGcmSealer(AesGcmSealer&&) noexcept;
  AesGcmSealer& operator=(AesGcmSealer&&) noexcept;
  ~AesGcmSealer();

  // The n bytes at text become their ciphertext.
  Error Update(char* text, size_t n);
  // The tag (kAesGcmTagSize bytes); no Update after it.
  Result<std::string> Finish();

 private:
  struct State;
  explicit AesGcmSealer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The same in place: sealed (n bytes, ciphertext || tag) is decrypted over its own ciphertext,
// giving the plaintext's length (n - kAesGcmTagSize). On AesGcmAuthFailed() the bytes that were
// decrypted are wiped, so no unverified plaintext is left in the buffer either.
//
// A message of megabytes is opened by up to `threads` threads side by side: GCM is a counter
// mode beside a polynomial hash, so each part, cut at a multiple of 16 bytes, is decrypted from
// its own counter and hashed on its own, and the parts' hashes are joined into the one tag
// checked before this returns. The result and the wiping are those of one thread.
Result<size_t> AesGcmOpenInPlace(std::string_view key, std::string_view nonce, char* sealed,
                                 size_t n, std::string_view aad, size_t threads = 1);

}  // namespace ombrel::base
