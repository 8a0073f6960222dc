// Paths, names, file keys and the legacy clean-up of the private cache files. The owner key
// itself is in owner_key.cpp.
#include "engine/resolver/sealed/scoped_cache_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text/trim.h"
#include "base/files/atomic_file_content_options.h"
#include "base/text/encoding.h"
#include "base/crypto/hkdf.h"
#include "base/crypto/hmac.h"
#include "base/files/read_file.h"
#include "base/crypto/sha256.h"
#include "engine/resolver/cachefile/parallel_chunks.h"
#include "platform/folders/folders.h"
#include "platform/unique_fd.h"

namespace ombrel::resolver {
namespace {

namespace fs = std::filesystem;

// The kind words of the two name components and the identity label of every file key; like
// the purpose labels they must stay the same for existing files to stay readable.
constexpr std::string_view kAccountKind = "account";
constexpr std::string_view kProfileKind = "profile";
constexpr std::string_view kIdentityLabel = "ombrel-private-cache-owner-1";

base::Error RemoveFromFileSystem(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return base::Error::New(ec.message());
  }
  return {};
}

// Files this large are read in parts side by side (a learned cache of a hundred thousand entries
// is some 55 MB): most of reading one on one thread was the kernel faulting in the fresh
// buffer's pages one at a time, which each part's thread now does for its own part.
constexpr uint64_t kReadInPartsBytes = uint64_t{8} << 20;

}  // namespace

fs::path defaultCacheRoot() { return platform::ConfigDir() / "cache"; }

scopedCacheFiles::scopedCacheFiles(ScopedCacheFilesOptions o)
    : deviceProvider_(o.deviceProvider ? std::move(o.deviceProvider)
                                       : std::make_shared<OSDeviceIDProvider>()),
      rootDir_(o.rootDir.empty() ? defaultCacheRoot() : std::move(o.rootDir)),
      protector_(o.protector ? std::move(o.protector) : platform::UserDataProtector()),
      clock_(o.clock ? o.clock : &base::SystemClock()),
      random_(o.random ? o.random : &base::SystemRandom()),
      removeFile_(o.removeFile ? std::move(o.removeFile) : RemoveFromFileSystem) {}

std::shared_ptr<scopedCacheFiles> newScopedCacheFiles(std::shared_ptr<DeviceIDProvider> provider) {
  ScopedCacheFilesOptions o;
  o.deviceProvider = std::move(provider);
  return std::make_shared<scopedCacheFiles>(std::move(o));
}

std::string opaqueScopeComponent(std::string_view owner_key,
                                 const std::vector<std::string_view>& parts) {
  std::string data;
  for (std::string_view p : parts) {
    data += p;
    data += '\0';
  }
  base::Sha256Digest mac = base::HmacSha256(owner_key, data);
  return base::HexEncode(base::DigestBytes(mac));
}

base::Result<fs::path> scopedCacheFiles::filePath(const CacheOwnerScope& scope,
                                                  std::string_view /*purpose*/,
                                                  std::string_view suffix) {
  if (!scope.valid()) return base::Fail(CacheOwnerScopeRequired());
  std::string key = TRY(ownerSecret());
  std::string account = opaqueScopeComponent(key, {kAccountKind, scope.accountID});
  std::string profile =
      opaqueScopeComponent(key, {kProfileKind, scope.accountID, scope.profileID});
  return rootDir_ / kOwnersFolder / account / (profile + std::string(suffix));
}

base::Result<std::string> scopedCacheFiles::encryptionKey(const CacheOwnerScope& scope,
                                                          std::string_view purpose) {
  if (!scope.valid()) return base::Fail(CacheOwnerScopeRequired());
  std::string secret = TRY(ownerSecret());
  auto machine = deviceProvider_->MachineID();
  if (!machine) return base::Fail(base::Wrap(machine.error(), "get machine ID"));

  std::string salt_input = secret;
  salt_input += '\0';
  salt_input += purpose;
  const std::string salt(base::DigestBytes(base::Sha256(salt_input)));

  std::string info(kIdentityLabel);
  info += '\0';
  info += purpose;
  info += '\0';
  info += scope.accountID;
  info += '\0';
  info += scope.profileID;
  auto key = base::HkdfSha256(*machine, salt, info, 32);
  if (!key) return base::Fail(base::Wrap(key.error(), "derive scoped cache key"));
  return key;
}

bool safeLegacyCacheIdentifier(std::string_view id) {
  std::string_view t = base::TrimUnicodeSpace(id);
  if (t.empty() || t == "." || t == "..") return false;
  return t.find('/') == std::string_view::npos && t.find('\\') == std::string_view::npos &&
         t.find('\0') == std::string_view::npos;
}

base::Error scopedCacheFiles::removeLegacyPath(const fs::path& path) {
  if (base::Error err = removeFile_(path)) return base::Wrap(err, "remove unowned legacy cache");
  return {};
}

base::Error scopedCacheFiles::removeLegacyLearned(const CacheOwnerScope& scope) {
  if (!safeLegacyCacheIdentifier(scope.profileID)) return {};
  return removeLegacyPath(rootDir_ / (scope.profileID + std::string(kLearnedCacheSuffix)));
}

base::Error scopedCacheFiles::removeLegacyTTS() { return removeLegacyPath(rootDir_ / kLegacyTTSFile); }

base::Result<std::optional<std::string>> readPrivateFile(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::Fail(base::Error::New(ec.message()));
  }
  if (!fs::exists(st)) return std::optional<std::string>();
  if (!fs::is_regular_file(st)) return base::Fail(base::Error::New("not a regular file"));
  // Sized once from the file's size: a learned cache is megabytes, and a buffer grown by
  // doubling would hold two of them for a moment.
  std::string bytes;
  if (const auto size = fs::file_size(path, ec); !ec && size >= kReadInPartsBytes) {
    // Opened with the plain read's checks; anything unusual is left to that read.
    if (auto opened = base::OpenUserFile(path, base::kNoFileSizeLimit)) {
      const platform::UniqueFd fd(*opened);
      struct stat st{};
      if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
        // A part that fails or a file that no longer ends there is left to the plain read.
        if (auto whole = base::ReadOpenedFileInParts(fd.get(), path, static_cast<size_t>(st.st_size),
                                                     MaxChunkThreads())) {
          return std::optional<std::string>(std::move(*whole));
        }
      }
    }
  } else if (!ec) {
    bytes.reserve(size);
  }
  base::Result<std::string> text = [&]() -> base::Result<std::string> {
    TRY(base::ReadUserFileChunks(path, base::kNoFileSizeLimit, [&](std::string_view chunk) {
      bytes.append(chunk);
      return base::Error();
    }));
    return std::move(bytes);
  }();
  if (!text) {
    const auto* fs = base::As<base::FileSystemError>(text.error());
    if (fs && fs->op() == "open") return base::Fail(base::Error::New("cannot open the file"));
    if (fs) return base::Fail(base::Error::New("read failed"));
    return base::Fail(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

namespace {

base::Error writePrivate(const fs::path& path, std::string_view bytes,
                         const base::AtomicContentOptions& content,
                         const std::function<base::Error(base::AtomicWriteStep)>& before_step) {
  base::AtomicWriteOptions o;
  o.owner_only = true;
  o.temp_prefix = kPrivateTempPrefix;
  o.before_step = before_step;
  TRY(base::WriteFileAtomic(path, bytes, o, content));
  return base::Wrap(base::VerifyOwnerOnly(path), "secure cache file");
}

}  // namespace

base::Error atomicWritePrivateFile(
    const fs::path& path, std::string_view bytes,
    const std::function<base::Error(base::AtomicWriteStep)>& before_step) {
  return writePrivate(path, bytes, {}, before_step);
}

base::Error atomicWritePrivateFileFrom(
    const fs::path& path, const std::function<base::Error(int fd)>& write_content,
    const std::function<base::Error(base::AtomicWriteStep)>& before_step) {
  return writePrivate(path, {}, {.write_content = write_content}, before_step);
}

}  // namespace ombrel::resolver
