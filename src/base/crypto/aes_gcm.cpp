#include "base/crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/crypto/openssl_error.h"
#include "base/concurrency/side_by_side.h"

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

namespace {

// Below this much ciphertext a part is not worth its thread.
constexpr size_t kPartBytes = size_t{1} << 20;
// Each part is hashed and decrypted this much at a time, while the piece is still in the cache.
constexpr size_t kPieceBytes = size_t{128} << 10;

// An element of GCM's field GF(2^128), its 16 bytes as two big-endian halves: the first bit of
// byte 0 is the coefficient of x^0.
struct FieldElement {
  uint64_t hi = 0, lo = 0;
};

FieldElement LoadElement(const unsigned char* b) {
  FieldElement e;
  for (int i = 0; i < 8; ++i) {
    e.hi = (e.hi << 8) | b[i];
    e.lo = (e.lo << 8) | b[8 + i];
  }
  return e;
}

void StoreElement(FieldElement e, unsigned char* b) {
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<unsigned char>(e.hi);
    b[8 + i] = static_cast<unsigned char>(e.lo);
    e.hi >>= 8;
    e.lo >>= 8;
  }
}

FieldElement operator^(FieldElement a, FieldElement b) { return {a.hi ^ b.hi, a.lo ^ b.lo}; }

// x·y (the product of SP 800-38D, 6.3), without a branch on either: y is derived from the key.
FieldElement Multiply(FieldElement x, FieldElement y) {
  FieldElement z;
  for (int i = 0; i < 128; ++i) {
    const uint64_t bit = i < 64 ? (x.hi >> (63 - i)) & 1 : (x.lo >> (127 - i)) & 1;
    const uint64_t take = 0 - bit;
    z.hi ^= y.hi & take;
    z.lo ^= y.lo & take;
    const uint64_t carry = 0 - (y.lo & 1);
    y.lo = (y.lo >> 1) | (y.hi << 63);
    y.hi = (y.hi >> 1) ^ (0xe100000000000000ull & carry);
  }
  return z;
}

// h to the power k (k is a count of blocks, not secret).
FieldElement Power(FieldElement h, uint64_t k) {
  FieldElement r{uint64_t{1} << 63, 0};  // 1
  for (; k != 0; k >>= 1) {
    if (k & 1) r = Multiply(r, h);
    h = Multiply(h, h);
  }
  return r;
}

// The block encrypted under key alone: the hash key H (of the zero block) and the mask of the
// tag (of the first counter block).
Result<FieldElement> EncryptBlock(std::string_view key, const unsigned char block[16]) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  unsigned char out[32];
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, U(key), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &len, block, 16) != 1 || len != 16) {
    return Fail(OpenSslError("aes-gcm: block"));
  }
  const FieldElement e = LoadElement(out);
  OPENSSL_cleanse(out, sizeof out);
  return e;
}

// The tag of a context given additional data alone, that data's GMAC: GHASH over it and its
// length block, masked as the message's tag is. Both are taken off again when joined.
Result<FieldElement> FinishHash(EVP_CIPHER_CTX* ctx) {
  unsigned char none[16];
  int tail = 0;
  unsigned char tag[kAesGcmTagSize];
  if (EVP_CipherFinal_ex(ctx, none, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(kAesGcmTagSize), tag) != 1) {
    return Fail(OpenSslError("aes-gcm: hash"));
  }
  return LoadElement(tag);
}

// One part of the ciphertext: bytes [begin, end) of the message, begin a multiple of 16.
struct OpenPart {
  size_t begin = 0, end = 0;
  FieldElement hash;  // the GMAC of its ciphertext alone
  Error err;
};

// Hashes the part's ciphertext and decrypts it in place from its own counter, a piece at a time.
Error OpenOnePart(std::string_view key, std::string_view nonce, unsigned char* text, OpenPart& part) {
  CipherCtx hash = TRY(Start(true, key, nonce, {}));
  // The message's counter blocks are the nonce and a 32-bit count from 2; a message of at most
  // 2^31 bytes never carries out of the count, so a 128-bit counter mode gives the same stream.
  unsigned char counter[16] = {};
  std::copy(nonce.begin(), nonce.end(), counter);
  const uint32_t first = static_cast<uint32_t>(2 + part.begin / 16);
  for (int i = 0; i < 4; ++i) counter[12 + i] = static_cast<unsigned char>(first >> (24 - 8 * i));
  CipherCtx ctr(EVP_CIPHER_CTX_new());
  if (!ctr || EVP_CipherInit_ex(ctr.get(), EVP_aes_256_ctr(), nullptr, U(key), counter, 0) != 1) {
    return OpenSslError("aes-gcm: counter");
  }
  for (size_t at = part.begin; at < part.end; at += kPieceBytes) {
    const int m = int(std::min(kPieceBytes, part.end - at));
    int len = 0;
    if (EVP_CipherUpdate(hash.get(), nullptr, &len, text + at, m) != 1) return OpenSslError("aes-gcm: hash");
    if (EVP_CipherUpdate(ctr.get(), text + at, &len, text + at, m) != 1 || len != m) {
      return OpenSslError("aes-gcm: decrypt");
    }
  }
  part.hash = TRY(FinishHash(hash.get()));
  return Error();
}

// The message's length block, or a part's alone: bit lengths of the additional data and the
// ciphertext.
FieldElement LengthBlock(size_t aad, size_t text) { return {uint64_t{aad} * 8, uint64_t{text} * 8}; }

uint64_t Blocks(size_t bytes) { return (bytes + 15) / 16; }

// AesGcmOpenInPlace in `parts` parts (2 or more) side by side. GHASH is the polynomial
// X = sum of B_i·H^(m-i+1) over the m blocks B_i (the additional data's, the ciphertext's, the
// length block), so a run of blocks hashed alone, its own length block taken off, is brought to
// its place in the message by H to the power of the blocks after it.
Result<size_t> OpenInParts(std::string_view key, std::string_view nonce, unsigned char* text,
                           size_t n, const unsigned char* tag, std::string_view aad, size_t parts) {
  const uint64_t blocks = Blocks(n);
  const size_t per = static_cast<size_t>((blocks + parts - 1) / parts) * 16;
  std::vector<OpenPart> cut;
  for (size_t at = 0; at < n; at += per) cut.push_back({at, std::min(n, at + per), {}, {}});
  SideBySide("Crypto", cut.size(), [&](size_t k) { cut[k].err = OpenOnePart(key, nonce, text, cut[k]); });

  const Result<FieldElement> joined = [&]() -> Result<FieldElement> {
    for (const OpenPart& part : cut) {
      if (part.err) return Fail(part.err);
    }
    static const unsigned char zero[16] = {};
    const FieldElement h = TRY(EncryptBlock(key, zero));
    unsigned char j0[16] = {};
    std::copy(nonce.begin(), nonce.end(), j0);
    j0[15] = 1;
    const FieldElement mask = TRY(EncryptBlock(key, j0));
    // A run hashed alone gives (X_run ⊕ L_run)·H ⊕ mask; its X_run·H is then this.
    auto placed = [&](FieldElement gmac, size_t bytes, uint64_t after) {
      const FieldElement run = gmac ^ mask ^ Multiply(LengthBlock(bytes, 0), h);
      return Multiply(run, Power(h, after));
    };
    FieldElement sum = Multiply(LengthBlock(aad.size(), n), h) ^ mask;
    if (!aad.empty()) {
      CipherCtx ctx = TRY(Start(true, key, nonce, aad));
      sum = sum ^ placed(TRY(FinishHash(ctx.get())), aad.size(), blocks);
    }
    for (const OpenPart& part : cut) {
      sum = sum ^ placed(part.hash, part.end - part.begin, blocks - Blocks(part.end));
    }
    return sum;
  }();
  if (!joined) {
    OPENSSL_cleanse(text, n);  // decrypted, never verified
    return Fail(joined.error());
  }
  unsigned char expected[kAesGcmTagSize];
  StoreElement(*joined, expected);
  if (CRYPTO_memcmp(expected, tag, kAesGcmTagSize) != 0) {
    OPENSSL_cleanse(text, n);
    return Fail(AesGcmAuthFailed());
  }
  return n;
}

}  // namespace

Result<size_t> AesGcmOpenInPlace(std::string_view key, std::string_view nonce, char* sealed,
                                 size_t n, std::string_view aad, size_t threads) {
  TRY(CheckSizes(key, nonce));
  if (n < kAesGcmTagSize) return Fail(AesGcmAuthFailed());
  TRY(CheckLength("ciphertext", n));
  TRY(CheckLength("aad", aad.size()));
  const size_t text = n - kAesGcmTagSize;
  std::string tag(sealed + text, kAesGcmTagSize);
  auto* bytes = reinterpret_cast<unsigned char*>(sealed);
  if (const size_t parts = std::min(threads, text / kPartBytes); parts >= 2) {
    return OpenInParts(key, nonce, bytes, text, U(tag), aad, parts);
  }
  CipherCtx ctx = TRY(Start(false, key, nonce, aad));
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
