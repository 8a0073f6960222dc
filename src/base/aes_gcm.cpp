#include "base/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "base/openssl_error.h"

namespace ombrel::base {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Error CheckSizes(std::string_view key, std::string_view nonce) {
  if (key.size() != kAesGcmKeySize) {
    return Error::Format("aes-gcm: key must be {} bytes, got {}", kAesGcmKeySize, key.size());
  }
  if (nonce.size() != kAesGcmNonceSize) {
    return Error::Format("aes-gcm: nonce must be {} bytes, got {}", kAesGcmNonceSize,
                         nonce.size());
  }
  return Error();
}

// A context keyed for one message, with the AAD already absorbed.
Result<CipherCtx> Start(bool encrypt, std::string_view key, std::string_view nonce,
                        std::string_view aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(OpenSslError("aes-gcm: context"));
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce),
                        encrypt ? 1 : 0) != 1) {
    return Fail(OpenSslError("aes-gcm: init"));
  }
  int len = 0;
  if (!aad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &len, U(aad), int(aad.size())) != 1) {
    return Fail(OpenSslError("aes-gcm: aad"));
  }
  return ctx;
}

Error CheckLength(std::string_view what, size_t n) {
  // EVP takes int lengths.
  if (n > size_t(INT32_MAX) - 32) return Error::Format("aes-gcm: {} too long", what);
  return Error();
}

}  // namespace

const Error& AesGcmAuthFailed() {
  static const Error e = Error::New("cipher: message authentication failed");
  return e;
}

Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                               std::string_view plaintext, std::string_view aad) {
  TRY(CheckSizes(key, nonce));
  TRY(CheckLength("plaintext", plaintext.size()));
  TRY(CheckLength("aad", aad.size()));
  CipherCtx ctx = TRY(Start(true, key, nonce, aad));
  std::string out(plaintext.size() + kAesGcmTagSize, '\0');
  int len = 0;
  if (!plaintext.empty() &&
      EVP_CipherUpdate(ctx.get(), U(out), &len, U(plaintext), int(plaintext.size())) != 1) {
    return Fail(OpenSslError("aes-gcm: encrypt"));
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), U(out) + len, &tail) != 1) {
    return Fail(OpenSslError("aes-gcm: encrypt final"));
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kAesGcmTagSize),
                          U(out) + plaintext.size()) != 1) {
    return Fail(OpenSslError("aes-gcm: tag"));
  }
  return out;
}

Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                               std::string_view sealed, std::string_view aad) {
  TRY(CheckSizes(key, nonce));
  if (sealed.size() < kAesGcmTagSize) return Fail(AesGcmAuthFailed());
  TRY(CheckLength("ciphertext", sealed.size()));
  TRY(CheckLength("aad", aad.size()));
  std::string_view ciphertext = sealed.substr(0, sealed.size() - kAesGcmTagSize);
  std::string tag(sealed.substr(ciphertext.size()));
  CipherCtx ctx = TRY(Start(false, key, nonce, aad));
  std::string out(ciphertext.size(), '\0');
  int len = 0;
  if (!ciphertext.empty() &&
      EVP_CipherUpdate(ctx.get(), U(out), &len, U(ciphertext), int(ciphertext.size())) != 1) {
    return Fail(OpenSslError("aes-gcm: decrypt"));
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kAesGcmTagSize), U(tag)) != 1) {
    return Fail(OpenSslError("aes-gcm: set tag"));
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), U(out) + len, &tail) != 1) {
    // The decrypted bytes are unauthenticated: wipe them before letting go of the buffer.
    OPENSSL_cleanse(out.data(), out.size());
    ERR_clear_error();
    return Fail(AesGcmAuthFailed());
  }
  return out;
}

struct AesGcmSealer::State {
  CipherCtx ctx;
  bool finished = false;
};

AesGcmSealer::AesGcmSealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesGcmSealer::AesGcmSealer(AesGcmSealer&&) noexcept = default;
AesGcmSealer& AesGcmSealer::operator=(AesGcmSealer&&) noexcept = default;
AesGcmSealer::~AesGcmSealer() = default;

Result<AesGcmSealer> AesGcmSealer::Start(std::string_view key, std::string_view nonce,
                                         std::string_view aad) {
  TRY(CheckSizes(key, nonce));
  TRY(CheckLength("aad", aad.size()));
  auto state = std::make_unique<State>();
  state->ctx = TRY(base::Start(true, key, nonce, aad));
  return AesGcmSealer(std::move(state));
}

Error AesGcmSealer::Update(char* text, size_t n) {
  if (state_->finished) return Error::New("aes-gcm: update after the tag");
  TRY(CheckLength("plaintext", n));
  auto* bytes = reinterpret_cast<unsigned char*>(text);
  int len = 0;
  if (n > 0 && EVP_CipherUpdate(state_->ctx.get(), bytes, &len, bytes, int(n)) != 1) {
    return OpenSslError("aes-gcm: encrypt");
  }
  // GCM is a stream mode: every byte given comes back at once, none held for a later piece.
  if (size_t(len) != n) return Error::New("aes-gcm: encrypt held bytes back");
  return Error();
}

Result<std::string> AesGcmSealer::Finish() {
  if (state_->finished) return Fail(Error::New("aes-gcm: tag already taken"));
  state_->finished = true;
  unsigned char none[16];
  int tail = 0;
  if (EVP_CipherFinal_ex(state_->ctx.get(), none, &tail) != 1) {
    return Fail(OpenSslError("aes-gcm: encrypt final"));
  }
  std::string tag(kAesGcmTagSize, '\0');
  if (EVP_CIPHER_CTX_ctrl(state_->ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kAesGcmTagSize), U(tag)) != 1) {
    return Fail(OpenSslError("aes-gcm: tag"));
  }
  return tag;
}

Result<size_t> AesGcmOpenInPlace(std::string_view key, std::string_view nonce, char* sealed,
                                 size_t n, std::string_view aad) {
  TRY(CheckSizes(key, nonce));
  if (n < kAesGcmTagSize) return Fail(AesGcmAuthFailed());
  TRY(CheckLength("ciphertext", n));
  TRY(CheckLength("aad", aad.size()));
  const size_t text = n - kAesGcmTagSize;
  std::string tag(sealed + text, kAesGcmTagSize);
  CipherCtx ctx = TRY(Start(false, key, nonce, aad));
  auto* bytes = reinterpret_cast<unsigned char*>(sealed);
  int len = 0;
  if (text > 0 && EVP_CipherUpdate(ctx.get(), bytes, &len, bytes, int(text)) != 1) {
    OPENSSL_cleanse(sealed, text);
    return Fail(OpenSslError("aes-gcm: decrypt"));
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kAesGcmTagSize), U(tag)) != 1) {
    OPENSSL_cleanse(sealed, text);  // already decrypted, never verified
    return Fail(OpenSslError("aes-gcm: set tag"));
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), bytes + len, &tail) != 1) {
    OPENSSL_cleanse(sealed, text);
    ERR_clear_error();
    return Fail(AesGcmAuthFailed());
  }
  return text;
}

}  // namespace ombrel::base
