// The owner key: 32 random bytes kept in ".owner-key" in the per-user protected form, read or
// created once per scopedCacheFiles under a lock of its own and the cross-process lock file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/crypto/aes_gcm.h"
#include "engine/resolver/sealed/scoped_cache_files.h"
#include "platform/errno_error.h"
#include "platform/files/lock_file.h"
#include "platform/unique_fd.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;

constexpr size_t kOwnerKeySize = 32;

// The key file's bytes; nullopt when there is none.
base::Result<std::optional<std::string>> ReadKeyFile(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Fail(platform::ErrnoError("open", errno));
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(platform::ErrnoError("read", errno));
    if (n == 0) break;
    bytes.append(buf, size_t(n));
    if (bytes.size() > 64 * 1024) return base::Fail(base::Error::New("key file too large"));
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

base::Result<std::string> scopedCacheFiles::ownerSecret() {
  std::lock_guard lock(secretMu_);
  if (secret_.size() == kOwnerKeySize) return secret_;

  if (base::Error err = base::EnsureOwnerOnlyDir(rootDir_)) {
    return base::Fail(base::Wrap(err, "secure cache root"));
  }
  platform::LockFileOptions lo;
  lo.clock = clock_;
  const fs::path lock_path = rootDir_ / kOwnerKeyLockFile;
  auto hold = platform::AcquireLockFile(lock_path, lo);
  if (!hold) {
    if (base::Is(hold.error(), platform::LockFileTimedOut())) {
      return base::Fail(base::Error::New("timed out waiting for cache owner lock"));
    }
    return base::Fail(base::Wrap(hold.error(), "acquire cache owner lock"));
  }
  if (base::Error err = base::VerifyOwnerOnly(lock_path)) {
    (void)(*hold)->Release();
    return base::Fail(base::Wrap(err, "secure cache owner lock"));
  }

  auto key = readOrCreateOwnerSecretLocked();
  base::Error release = base::Wrap((*hold)->Release(), "release cache owner lock");
  if (!release) {
    release = base::Wrap(base::SyncFolder(rootDir_), "sync cache owner lock release");
  }
  if (!key) return key;
  if (release) return base::Fail(release);
  secret_ = *key;
  return key;
}

base::Result<std::string> scopedCacheFiles::readOrCreateOwnerSecretLocked() {
  const fs::path path = rootDir_ / kOwnerKeyFile;
  auto read = ReadKeyFile(path);
  if (!read) return base::Fail(base::Wrap(read.error(), "read cache owner key"));
  if (!read->has_value()) return createOwnerSecretLocked();

  const std::string& bytes = **read;
  if (bytes.size() == kOwnerKeySize) {
    // The unprotected form of earlier releases: still the key; stored protected from now on.
    if (auto blob = protector_->Protect(bytes)) (void)atomicWritePrivateFile(path, *blob);
    return bytes;
  }
  auto plain = protector_->Unprotect(bytes);
  if (plain && plain->size() == kOwnerKeySize) return plain;
  // Only a key file that is certainly damaged costs the owners their files; a protector that
  // cannot work right now (its own key unreadable) is reported and changes nothing.
  if (!plain && !base::Is(plain.error(), platform::NotProtectedData()) &&
      !base::Is(plain.error(), platform::ProtectedDataAuthFailed())) {
    return base::Fail(base::Wrap(plain.error(), "read cache owner key"));
  }
  TRY(discardUnreadableOwnerCaches());
  std::error_code ec;
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return base::Fail(base::Wrap(base::Error::New(ec.message()), "remove invalid cache owner key"));
  }
  return createOwnerSecretLocked();
}

base::Result<std::string> scopedCacheFiles::createOwnerSecretLocked() {
  auto key = random_->Bytes(kOwnerKeySize);
  if (!key) return base::Fail(base::Wrap(key.error(), "generate cache owner key"));
  auto blob = protector_->Protect(*key);
  if (!blob) return base::Fail(base::Wrap(blob.error(), "protect cache owner key"));
  if (base::Error err = atomicWritePrivateFile(rootDir_ / kOwnerKeyFile, *blob)) {
    return base::Fail(base::Wrap(err, "publish cache owner key"));
  }
  return key;
}

base::Error scopedCacheFiles::discardUnreadableOwnerCaches() {
  // No sealed file could be opened without the old key.
  std::error_code ec;
  fs::remove_all(rootDir_ / kOwnersFolder, ec);
  if (ec) return base::Wrap(base::Error::New(ec.message()), "discard caches for invalid owner key");
  return base::Wrap(base::SyncFolder(rootDir_), "sync cache root after owner recovery");
}

}  // namespace ombrel::resolver
