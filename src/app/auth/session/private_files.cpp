#include "app/auth/session/private_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/crypto/aes_gcm.h"
#include "base/files/atomic_file.h"
#include "base/files/read_file.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"

namespace ombrel::app {

namespace fs = std::filesystem;

bool writeWasInstalled(const base::Error& err) {
  return base::As<postReplaceInstalledError>(err) != nullptr;
}

base::Error atomicWriteOwnerOnlyFile(const fs::path& path, std::string_view bytes) {
  return atomicWriteOwnerOnlyFileWithPostReplace(
      path, bytes, [](const fs::path& p, const fs::path&) {
        return base::Wrap(base::VerifyOwnerOnly(p), "securing the file failed");
      });
}

base::Error atomicWriteOwnerOnlyFileWithPostReplace(const fs::path& path, std::string_view bytes,
                                                    const PostReplaceStep& post_replace) {
  // The base writer creates the folder 0700 (tightening an existing one), writes a 0600
  // temporary file that it verifies before the rename, and flushes the folder after it.
  if (auto err = base::WriteFileAtomicOwnerOnly(path, bytes)) return err;
  if (!post_replace) return {};
  if (auto err = post_replace(path, path.parent_path())) {
    return base::Error(std::make_shared<postReplaceInstalledError>(std::move(err)));
  }
  return {};
}

base::Result<std::string> sealPrivateFileGCM(std::string_view key, std::string_view plaintext,
                                             base::RandomSource& random) {
  std::string nonce = TRY(random.Bytes(base::kAesGcmNonceSize));
  std::string sealed = TRY(base::AesGcmSeal(key, nonce, plaintext, {}));
  return nonce + sealed;
}

base::Result<std::string> openPrivateFileGCM(std::string_view key, std::string_view sealed) {
  if (sealed.size() < base::kAesGcmNonceSize) return base::Failf("ciphertext too short");
  return base::AesGcmOpen(key, sealed.substr(0, base::kAesGcmNonceSize),
                          sealed.substr(base::kAesGcmNonceSize), {});
}

base::Result<CapturedFile> captureOAuthSessionFile(const fs::path& path) {
  auto opened = base::OpenUserFile(path, base::kStoredFileLimit);
  if (!opened) {
    if (base::IsFileMissing(opened.error())) return CapturedFile{};
    return base::Fail(opened.error());
  }
  platform::UniqueFd fd(*opened);
  CapturedFile out;
  out.content = TRY(base::ReadOpenedUserFile(fd.get(), path, base::kStoredFileLimit));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return base::Fail(platform::ErrnoError(fmt::format("stat {}", path.string()), errno));
  }
  out.bits = st.st_mode & 0777;
  out.existed = true;
  return out;
}

}  // namespace ombrel::app
