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

std::string sealingBuffer(size_t expected_plaintext) {
  std::string buffer;
  buffer.reserve(expected_plaintext + kSealedOverhead);
  buffer.resize(base::kAesGcmNonceSize);
  return buffer;
}

base::Error sealInPlace(std::string_view key, std::string& buffer, base::RandomSource& random) {
  if (buffer.size() < base::kAesGcmNonceSize) return base::Error::New("no room for the nonce");
  const std::string nonce = TRY(random.Bytes(base::kAesGcmNonceSize));
  const size_t text = buffer.size() - base::kAesGcmNonceSize;
  buffer.resize(buffer.size() + base::kAesGcmTagSize);
  buffer.replace(0, nonce.size(), nonce);
  return base::AesGcmSealInPlace(key, nonce, buffer.data() + base::kAesGcmNonceSize, text,
                                 buffer.data() + base::kAesGcmNonceSize + text, {});
}

base::Result<std::string_view> openInPlace(std::string_view key, std::string& sealed) {
  if (sealed.size() < base::kAesGcmNonceSize) {
    return base::Fail(base::Error::New("ciphertext too short"));
  }
  const std::string nonce = sealed.substr(0, base::kAesGcmNonceSize);
  const size_t n = TRY(base::AesGcmOpenInPlace(key, nonce, sealed.data() + base::kAesGcmNonceSize,
                                               sealed.size() - base::kAesGcmNonceSize, {}));
  return std::string_view(sealed).substr(base::kAesGcmNonceSize, n);
}

}  // namespace ombrel::resolver
