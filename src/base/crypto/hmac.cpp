#include "base/crypto/hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/crypto/openssl_error.h"

namespace ombrel::base {

Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  Sha256Digest d;
  size_t len = 0;
  // A non-null key pointer even for an empty key: OpenSSL treats a null key as "no key set".
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, k, key.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data(),
                 d.size(), &len) ||
      len != d.size()) {
    OpenSslFatal("hmac-sha256");
  }
  return d;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ombrel::base
