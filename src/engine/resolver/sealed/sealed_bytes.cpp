#include "engine/resolver/sealed/sealed_bytes.h"

#include "base/crypto/aes_gcm.h"
#include "engine/resolver/cachefile/parallel_chunks.h"
#include "platform/errno_error.h"
#include "base/files/write_all.h"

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

namespace {

base::Error writeSealed(int fd, std::string_view bytes) {
  if (int err = base::WriteAll(fd, bytes)) return platform::ErrnoError("write sealed file", err);
  return {};
}

}  // namespace

base::Result<sealedStream> sealedStream::Start(std::string_view key, int fd, base::RandomSource& random) {
  const std::string nonce = TRY(random.Bytes(base::kAesGcmNonceSize));
  base::AesGcmSealer sealer = TRY(base::AesGcmSealer::Start(key, nonce, {}));
  TRY(writeSealed(fd, nonce));
  return sealedStream(fd, std::move(sealer));
}

base::Error sealedStream::Write(std::string& piece) {
  TRY(sealer_.Update(piece.data(), piece.size()));
  return writeSealed(fd_, piece);
}

base::Error sealedStream::Finish() { return writeSealed(fd_, TRY(sealer_.Finish())); }

base::Result<std::string_view> openInPlace(std::string_view key, std::string& sealed) {
  if (sealed.size() < base::kAesGcmNonceSize) {
    return base::Fail(base::Error::New("ciphertext too short"));
  }
  const std::string nonce = sealed.substr(0, base::kAesGcmNonceSize);
  // A learned cache of tens of megabytes is opened on all the threads a load uses.
  const size_t n = TRY(base::AesGcmOpenInPlace(key, nonce, sealed.data() + base::kAesGcmNonceSize,
                                               sealed.size() - base::kAesGcmNonceSize, {},
                                               MaxChunkThreads()));
  return std::string_view(sealed).substr(base::kAesGcmNonceSize, n);
}

}  // namespace ombrel::resolver
