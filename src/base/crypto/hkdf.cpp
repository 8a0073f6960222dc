#include "base/crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

#include "base/crypto/openssl_error.h"

namespace ombrel::base {
namespace {

constexpr size_t kMaxLength = 255 * 32;

struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

OSSL_PARAM OctetParam(const char* key, std::string_view v) {
  return OSSL_PARAM_construct_octet_string(key, const_cast<char*>(v.data()), v.size());
}

}  // namespace

Result<std::string> HkdfSha256(std::string_view ikm, std::string_view salt,
                               std::string_view info, size_t length) {
  if (length > kMaxLength) return Failf("hkdf: length {} exceeds {}", length, kMaxLength);
  if (length == 0) return std::string();
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return Fail(OpenSslError("hkdf: fetch"));
  std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return Fail(OpenSslError("hkdf: context"));

  char digest[] = "SHA256";
  // OpenSSL refuses a missing key; a one-byte buffer with length zero stands for an empty one.
  static const char kEmpty = 0;
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OctetParam(OSSL_KDF_PARAM_KEY, ikm.empty() ? std::string_view(&kEmpty, 0) : ikm),
  };
  // An absent salt is the RFC's default of HashLen zero bytes, the same as an empty one.
  if (!salt.empty()) params.push_back(OctetParam(OSSL_KDF_PARAM_SALT, salt));
  if (!info.empty()) params.push_back(OctetParam(OSSL_KDF_PARAM_INFO, info));
  params.push_back(OSSL_PARAM_construct_end());

  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     params.data()) != 1) {
    return Fail(OpenSslError("hkdf: derive"));
  }
  return out;
}

}  // namespace ombrel::base
