#include "engine/resolver/sealed_bytes.h"

#include "base/aes_gcm.h"

namespace ombrel::resolver {

base::Result<std::string> encryptGCM(std::string_view key, std::string_view plaintext,
                                     base::RandomSource& random) {
  std::string nonce = TRY(random.Bytes(base::kAesGcmNonceSize));
  std::string sealed = TRY(base::AesGcmSeal(key, nonce, plaintext, {}));
  return nonce + sealed;
}

base::Result<std::string> decryptGCM(std::string_view key, std::string_view sealed) {
  if (sealed.size() < base::kAesGcmNonceSize) {
    return base::Fail(base::Error::New("ciphertext too short"));
  }
  return base::AesGcmOpen(key, sealed.substr(0, base::kAesGcmNonceSize),
                          sealed.substr(base::kAesGcmNonceSize), {});
}

}  // namespace ombrel::resolver
