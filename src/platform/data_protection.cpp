#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto/aes_gcm.h"
#include "base/files/atomic_file.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHeaderSize = kProtectedMagic.size() + 1;
constexpr size_t kMinBlobSize = kHeaderSize + base::kAesGcmNonceSize + base::kAesGcmTagSize;

std::string Header() {
  std::string h(kProtectedMagic);
  h += kProtectedVersion;
  return h;
}

// The key file's bytes; nullopt when there is none yet. Anything present but unusable is an
// error: the key is never replaced behind the caller's back.
base::Result<std::optional<std::string>> ReadKey(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return base::Failf("{} is a symbolic link", path.string());
    return base::Fail(ErrnoError(fmt::format("open {}", path.string()), errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return base::Fail(ErrnoError(fmt::format("stat {}", path.string()), errno));
  }
  if (!S_ISREG(st.st_mode)) return base::Failf("{} is not a regular file", path.string());
  if (st.st_uid != ::geteuid()) {
    return base::Failf("{} is not owned by the current user", path.string());
  }
  if ((st.st_mode & 077) != 0) {
    return base::Failf("{} has mode {:04o}; it must grant nothing to group or others",
                       path.string(), st.st_mode & 07777);
  }
  if (st.st_size != static_cast<off_t>(base::kAesGcmKeySize)) {
    return base::Failf("{} is corrupt: {} bytes, want {}", path.string(), st.st_size,
                       base::kAesGcmKeySize);
  }
  std::string key(base::kAesGcmKeySize, '\0');
  size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(ErrnoError(fmt::format("read {}", path.string()), errno));
    if (n == 0) return base::Failf("{} is corrupt: short read", path.string());
    got += static_cast<size_t>(n);
  }
  return std::optional<std::string>(std::move(key));
}

// Makes a new key file unless one appears meanwhile: the key goes to a private temporary file
// that is linked into place, which fails rather than replaces when another process won.
base::Error CreateKey(const fs::path& dir, const fs::path& path, base::RandomSource& random) {
  std::string key = TRY(random.Bytes(base::kAesGcmKeySize));
  std::string tmpl = (dir / ".user.key-XXXXXX").string();
  UniqueFd fd(::mkstemp(tmpl.data()));
  if (!fd) return ErrnoError(fmt::format("create temporary key in {}", dir.string()), errno);
  const fs::path tmp(tmpl);
  auto fail = [&](base::Error err) {
    ::unlink(tmp.c_str());
    return err;
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(ErrnoError("chmod temporary key", errno));
  if (int e = base::WriteAll(fd.get(), key)) return fail(base::Wrap(ErrnoError("write", e), "write temporary key"));
  if (::fsync(fd.get()) != 0) return fail(ErrnoError("sync temporary key", errno));
  fd.Reset();
  int linked = ::link(tmp.c_str(), path.c_str());
  int link_err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && link_err != EEXIST) {
    return ErrnoError(fmt::format("install {}", path.string()), link_err);
  }
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) ::fsync(dir_fd.get());  // best effort: the key is in place either way
  return {};
}

}  // namespace

const base::Error& NotProtectedData() {
  static const base::Error e = base::Error::New("data is not in the protected form");
  return e;
}

const base::Error& ProtectedDataAuthFailed() {
  static const base::Error e = base::Error::New("protected data failed authentication");
  return e;
}

base::Result<fs::path> DataProtectionKeyDir(const EnvLookup& env) {
  fs::path base = TRY_WRAP(LocalAppDataDir(env), "data protection key folder");
  return base / "ombrel" / "protect";
}

bool LooksProtected(std::string_view bytes) {
  return bytes.size() >= kMinBlobSize && bytes.starts_with(kProtectedMagic);
}

DataProtector::DataProtector(fs::path key_dir, base::RandomSource& random)
    : key_dir_(std::move(key_dir)), random_(&random) {}

std::shared_ptr<DataProtector> DataProtector::Unavailable(base::Error err) {
  std::shared_ptr<DataProtector> p(new DataProtector());
  p->unavailable_ = std::move(err);
  return p;
}

base::Result<std::string> DataProtector::Key() {
  std::lock_guard lk(mu_);
  if (unavailable_) return base::Fail(unavailable_);
  if (key_) return *key_;
  auto fail = [&](base::Error err) {
    return base::Fail(base::Wrapf(std::move(err), "data protection key"));
  };
  if (auto err = base::EnsureOwnerOnlyDir(key_dir_)) return fail(err);
  const fs::path path = key_dir_ / kProtectionKeyFile;
  // Two rounds: a key another process links in between our look and our create is read back.
  for (int round = 0; round < 2; ++round) {
    auto read = ReadKey(path);
    if (!read) return fail(read.error());
    if (*read) {
      key_ = std::move(**read);
      return *key_;
    }
    if (auto err = CreateKey(key_dir_, path, *random_)) return fail(err);
  }
  return fail(base::Error::Format("{} vanished while it was being created", path.string()));
}

base::Result<std::string> DataProtector::Protect(std::string_view plaintext) {
  std::string key = TRY(Key());
  std::string nonce = TRY_WRAP(random_->Bytes(base::kAesGcmNonceSize), "protect");
  const std::string header = Header();
  std::string sealed = TRY_WRAP(base::AesGcmSeal(key, nonce, plaintext, header), "protect");
  return header + nonce + sealed;
}

base::Result<std::string> DataProtector::Unprotect(std::string_view blob) {
  if (!LooksProtected(blob)) return base::Fail(NotProtectedData());
  if (blob[kProtectedMagic.size()] != kProtectedVersion) {
    return base::Fail(base::WrapWithMessage(
        NotProtectedData(),
        fmt::format("protected data version {} is not supported",
                    static_cast<int>(static_cast<unsigned char>(blob[kProtectedMagic.size()])))));
  }
  std::string key = TRY(Key());
  std::string_view header = blob.substr(0, kHeaderSize);
  std::string_view nonce = blob.substr(kHeaderSize, base::kAesGcmNonceSize);
  std::string_view sealed = blob.substr(kHeaderSize + base::kAesGcmNonceSize);
  auto opened = base::AesGcmOpen(key, nonce, sealed, header);
  if (!opened) {
    if (base::Is(opened.error(), base::AesGcmAuthFailed())) {
      return base::Fail(ProtectedDataAuthFailed());
    }
    return base::Fail(base::Wrap(opened.error(), "unprotect"));
  }
  return std::move(*opened);
}

std::shared_ptr<DataProtector> UserDataProtector() {
  static const std::shared_ptr<DataProtector> p = [] {
    auto dir = DataProtectionKeyDir(ProcessEnv);
    if (!dir) return DataProtector::Unavailable(dir.error());
    return std::make_shared<DataProtector>(*dir);
  }();
  return p;
}

base::Result<std::string> Protect(std::string_view plaintext) {
  return UserDataProtector()->Protect(plaintext);
}

base::Result<std::string> Unprotect(std::string_view blob) {
  return UserDataProtector()->Unprotect(blob);
}

}  // namespace ombrel::platform
