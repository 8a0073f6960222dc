// Per-user data protection: secrets at rest (session tokens, the resolver's owner key) sealed
// so that the file bytes alone do not reveal them, bound to the current user.
//
// A protected blob is AES-256-GCM under a per-user 32-byte key kept in a key file, 0600 in a
// 0700 folder owned by the user; by default "ombrel/protect" below $XDG_DATA_HOME (else
// ~/.local/share). The key is made on first use and never replaced: a key file that is there
// but unusable (wrong size, open to others, not a regular file) is an error, since replacing
// it would silently make every earlier blob unreadable.
//
// Blob layout, version 1:
//   "OMBP" | 0x01 | 12-byte random nonce | ciphertext | 16-byte tag
// The five header bytes are the additional authenticated data, so the version cannot be
// changed without failing authentication. Input that does not start with the header (or is too
// short to hold one) is refused with NotProtectedData(); a blob whose tag does not verify
// (another user's key, altered bytes) with ProtectedDataAuthFailed().
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/crypto/random.h"
#include "platform/folders/folders.h"

namespace ombrel::platform {

inline constexpr std::string_view kProtectedMagic = "OMBP";
inline constexpr char kProtectedVersion = 1;
inline constexpr std::string_view kProtectionKeyFile = "user.key";

// "data is not in the protected form"
const base::Error& NotProtectedData();
// "protected data failed authentication"
const base::Error& ProtectedDataAuthFailed();

// "$XDG_DATA_HOME/ombrel/protect", else "$HOME/.local/share/ombrel/protect".
base::Result<std::filesystem::path> DataProtectionKeyDir(const EnvLookup& env);

// True when the bytes carry the blob header (they may still fail to open).
bool LooksProtected(std::string_view bytes);

class DataProtector {
 public:
  // key_dir: the folder of the key file; created 0700 when missing.
  explicit DataProtector(std::filesystem::path key_dir,
                         base::RandomSource& random = base::SystemRandom());
  // A protector whose every call fails with err (no usable key folder).
  static std::shared_ptr<DataProtector> Unavailable(base::Error err);

  base::Result<std::string> Protect(std::string_view plaintext);
  base::Result<std::string> Unprotect(std::string_view blob);

  const std::filesystem::path& key_dir() const { return key_dir_; }

 private:
  DataProtector() = default;
  // The key, read or made once and then kept for the life of the object.
  base::Result<std::string> Key();

  std::filesystem::path key_dir_;
  base::RandomSource* random_ = nullptr;
  base::Error unavailable_;
  std::mutex mu_;
  std::optional<std::string> key_;
};

// The current user's protector, with the key folder from the process environment.
std::shared_ptr<DataProtector> UserDataProtector();

// UserDataProtector()->Protect / Unprotect.
base::Result<std::string> Protect(std::string_view plaintext);
base::Result<std::string> Unprotect(std::string_view blob);

}  // namespace ombrel::platform
