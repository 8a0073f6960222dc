// What the three sealed private stores share: the cache root and its layout, the owner key
// ".owner-key" with its cross-process lock, the opaque folder and file names derived from it,
// the per-owner and per-kind file key, the removal of unowned files of older releases and the
// owner-only atomic writer.
//
// Layout below the root ("ombrel/cache" in the configuration folder):
//   .owner-key              the owner key, in the per-user protected form
//   .owner-key.lock         exists while one holder reads or creates the key
//   owners/<account>/<profile>.omc|.omp|.omt
//                           one sealed file per owner and kind; both names are HMACs under
//                           the owner key, so no name shows an account or profile ID
//   <profile ID>.omc, tts_text.json
//                           unowned files of older releases, deleted when met
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/atomic_file.h"
#include "base/time/clock.h"
#include "base/errors/error.h"
#include "base/crypto/random.h"
#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/sealed/device_id.h"
#include "platform/data_protection.h"

namespace ombrel::resolver {

// Purpose labels of the three file kinds; they enter the file keys and must never change.
inline constexpr std::string_view kLearnedCachePurpose = "ombrel-learned-v02";
inline constexpr std::string_view kPolicySnapshotPurpose = "ombrel-policy-v02";
inline constexpr std::string_view kTTSTextPurpose = "ombrel-tts-v07";

inline constexpr std::string_view kLearnedCacheSuffix = ".omc";
inline constexpr std::string_view kPolicySnapshotSuffix = ".omp";
inline constexpr std::string_view kTTSTextSuffix = ".omt";

inline constexpr std::string_view kOwnerKeyFile = ".owner-key";
inline constexpr std::string_view kOwnerKeyLockFile = ".owner-key.lock";
inline constexpr std::string_view kOwnersFolder = "owners";
inline constexpr std::string_view kLegacyTTSFile = "tts_text.json";
inline constexpr std::string_view kPrivateTempPrefix = ".ombrel-cache-";

struct ScopedCacheFilesOptions {
  // OSDeviceIDProvider when null.
  std::shared_ptr<DeviceIDProvider> deviceProvider;
  // "ombrel/cache" in the configuration folder when empty.
  std::filesystem::path rootDir;
  // The current user's protector when null.
  std::shared_ptr<platform::DataProtector> protector;
  // The lock wait and the age of a stale lock are measured on it; SystemClock() when null.
  base::Clock* clock = nullptr;
  // The owner key's source; SystemRandom() when null.
  base::RandomSource* random = nullptr;
  // Deletes an unowned legacy file; the file system's remove when empty.
  std::function<base::Error(const std::filesystem::path&)> removeFile;
};

class scopedCacheFiles {
 public:
  explicit scopedCacheFiles(ScopedCacheFilesOptions options = {});

  const std::filesystem::path& rootDir() const { return rootDir_; }

  // root/owners/<account component>/<profile component><suffix>. The purpose does not enter
  // the path: one owner's three files share a folder and a base name.
  base::Result<std::filesystem::path> filePath(const CacheOwnerScope& scope,
                                               std::string_view purpose, std::string_view suffix);
  // The 32-byte key of one owner's file of one kind, bound to this machine and the owner key.
  base::Result<std::string> encryptionKey(const CacheOwnerScope& scope, std::string_view purpose);
  // A copy of the 32-byte owner key, read or created on first use and then kept.
  base::Result<std::string> ownerSecret();

  // Deletes "<profile ID>.omc" in the root when the ID is a safe file-name part.
  base::Error removeLegacyLearned(const CacheOwnerScope& scope);
  // Deletes "tts_text.json" in the root.
  base::Error removeLegacyTTS();

 private:
  base::Result<std::string> readOrCreateOwnerSecretLocked();
  base::Result<std::string> createOwnerSecretLocked();
  base::Error discardUnreadableOwnerCaches();
  base::Error removeLegacyPath(const std::filesystem::path& path);

  std::shared_ptr<DeviceIDProvider> deviceProvider_;
  std::filesystem::path rootDir_;
  std::shared_ptr<platform::DataProtector> protector_;
  base::Clock* clock_;
  base::RandomSource* random_;
  std::function<base::Error(const std::filesystem::path&)> removeFile_;
  std::mutex secretMu_;
  std::string secret_;  // guarded by secretMu_; empty until read
};

// A scopedCacheFiles over the default root with the given device provider (OS when null).
std::shared_ptr<scopedCacheFiles> newScopedCacheFiles(
    std::shared_ptr<DeviceIDProvider> provider = nullptr);

// The default cache root: "cache" in the configuration folder.
std::filesystem::path defaultCacheRoot();

// HMAC-SHA256 under the owner key over the parts, each followed by one NUL byte, as 64
// lower-case hexadecimal digits.
std::string opaqueScopeComponent(std::string_view owner_key,
                                 const std::vector<std::string_view>& parts);

// Non-empty after trimming, not "." or "..", and no folder separator: a name that stays
// inside the folder it is joined to.
bool safeLegacyCacheIdentifier(std::string_view id);

// A sealed file's bytes; none when it does not exist. Anything but a regular file is an error.
base::Result<std::optional<std::string>> readPrivateFile(const std::filesystem::path& path);

// The owner-only atomic write of a private file: the folder made and kept 0700, a temporary
// ".ombrel-cache-" file 0600 flushed and renamed over the destination, the folder flushed; the
// result verified to grant nothing to others. On failure the old file is untouched and no
// temporary file remains. before_step lets tests fail a step.
base::Error atomicWritePrivateFile(
    const std::filesystem::path& path, std::string_view bytes,
    const std::function<base::Error(base::AtomicWriteStep)>& before_step = {});
// The same write with the content written by write_content into the temporary file's
// descriptor, for a file made as it is written; a failure of it leaves the old file as well.
base::Error atomicWritePrivateFileFrom(
    const std::filesystem::path& path, const std::function<base::Error(int fd)>& write_content,
    const std::function<base::Error(base::AtomicWriteStep)>& before_step = {});

}  // namespace ombrel::resolver
