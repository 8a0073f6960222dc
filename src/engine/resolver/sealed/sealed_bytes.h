// The sealed form shared by every private cache file: a fresh 12-byte nonce, the AES-256-GCM
// ciphertext and its 16-byte tag, without additional data.
#pragma once

#include <string>
#include <string_view>

#include "base/crypto/aes_gcm.h"
#include "base/errors/error.h"
#include "base/crypto/random.h"

namespace ombrel::resolver {

base::Result<std::string> encryptGCM(std::string_view key, std::string_view plaintext,
                                     base::RandomSource& random = base::SystemRandom());
// "ciphertext too short" below 12 bytes; the cipher's authentication error for anything that
// does not verify (another key, another machine, a changed byte).
base::Result<std::string> decryptGCM(std::string_view key, std::string_view sealed);

// The same form written to a file descriptor as the plaintext comes, in pieces, so a file as
// large as the learned cache's is never held whole: the nonce first, each piece sealed in its
// own buffer and written, the tag last.
class sealedStream {
 public:
  static base::Result<sealedStream> Start(std::string_view key, int fd,
                                          base::RandomSource& random = base::SystemRandom());
  // piece is sealed in place (its bytes are ciphertext afterwards) and written.
  base::Error Write(std::string& piece);
  base::Error Finish();  // the tag

 private:
  sealedStream(int fd, base::AesGcmSealer sealer) : fd_(fd), sealer_(std::move(sealer)) {}
  int fd_;
  base::AesGcmSealer sealer_;
};

// Opens sealed over its own bytes: the plaintext is the view returned, into sealed. Fails as
// decryptGCM does, and then sealed holds no decrypted byte.
base::Result<std::string_view> openInPlace(std::string_view key, std::string& sealed);

}  // namespace ombrel::resolver
