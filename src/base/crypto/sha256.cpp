#include "base/crypto/sha256.h"

#include <openssl/evp.h>

#include "base/text/encoding.h"
#include "base/crypto/openssl_error.h"

namespace ombrel::base {

struct Sha256Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
  void Init() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) OpenSslFatal("sha256 init");
  }
};

Sha256Hasher::Sha256Hasher() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx) OpenSslFatal("sha256 context");
  impl_->Init();
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) {
    OpenSslFatal("sha256 update");
  }
}

Sha256Digest Sha256Hasher::Final() {
  Sha256Digest d;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, d.data(), &len) != 1 || len != d.size()) {
    OpenSslFatal("sha256 final");
  }
  impl_->Init();
  return d;
}

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest d;
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != d.size()) {
    OpenSslFatal("sha256");
  }
  return d;
}

std::string Sha256Hex(std::string_view bytes) { return HexEncode(DigestBytes(Sha256(bytes))); }

}  // namespace ombrel::base
