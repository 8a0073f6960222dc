#include "update/durable/durable_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files/atomic_file_content_options.h"
#include "base/formats/json_encoder.h"
#include "base/crypto/random.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "platform/unique_fd.h"
#include "update/durable/locations.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Error;
using platform::UniqueFd;

constexpr uint64_t kTempNumberLimit = 10000000000ULL;  // one to ten digits

Error Errno(int err) { return Error::New(std::strerror(err)); }

Error WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno(errno);
    }
    bytes.remove_prefix(size_t(n));
  }
  return Error();
}

fs::path FolderOf(const fs::path& p) {
  const fs::path dir = p.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The folders whose entries a move changed, flushed.
Error SyncFolders(const fs::path& a, const fs::path& b) {
  TRY(base::SyncFolder(FolderOf(a)));
  if (FolderOf(a) != FolderOf(b)) TRY(base::SyncFolder(FolderOf(b)));
  return Error();
}

base::AtomicWriteOptions UpdaterWriteOptions(const fs::path& target, std::string& prefix) {
  prefix = target.filename().string() + std::string(kTempSuffix);
  base::AtomicWriteOptions o;
  o.mode = 0600;
  o.folder_mode = 0700;
  o.temp_prefix = prefix;
  o.replace = [](const fs::path& from, const fs::path& to) { return replaceDownloadedFile(from, to); };
  return o;
}

}  // namespace

Error writeJSONAtomic(const fs::path& target, const nlohmann::json& value) {
  const std::string data = TRY_WRAP(base::EncodeJson(value), "encode JSON");
  return writeJSONDataAtomic(target, data);
}

Error writeJSONDataAtomic(const fs::path& target, std::string_view data, mode_t mode) {
  std::string prefix;
  base::AtomicWriteOptions o = UpdaterWriteOptions(target, prefix);
  o.mode = mode;
  o.kind = "data";
  return base::WriteFileAtomic(target, data, o, {kTempNumberLimit, {}});
}

Error copyFileAtomic(const fs::path& source, const fs::path& target, mode_t mode) {
  const UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Errno(errno);
  std::string prefix;
  base::AtomicWriteOptions o = UpdaterWriteOptions(target, prefix);
  o.mode = mode;
  base::AtomicContentOptions more;
  more.temp_number_limit = kTempNumberLimit;
  more.write_content = [&](int out) -> Error {
    std::vector<char> buffer(kCopyBufferSize);
    while (true) {
      const ssize_t n = read(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno(errno);
      }
      if (n == 0) return Error();
      TRY(WriteAll(out, std::string_view(buffer.data(), size_t(n))));
    }
  };
  o.kind = "copy";
  Error err = base::WriteFileAtomic(target, "", o, more);
  // The failing step's own error, as the platform gave it.
  while (err && err.Causes().size() == 1) err = err.Causes().front();
  return err;
}

Error replaceDownloadedFile(const fs::path& source, const fs::path& target) {
  if (rename(source.c_str(), target.c_str()) != 0) return Errno(errno);
  return SyncFolders(source, target);
}

Error movePathDurable(const fs::path& source, const fs::path& target) {
  TRY(rejectReparsePathComponents(FolderOf(source)));
  TRY(rejectReparsePathComponents(FolderOf(target)));
  const fs::path from = source.lexically_normal();
  const fs::path to = target.lexically_normal();
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return Errno(errno);
  }
  return SyncFolders(from, to);
}

Error exchangePathsDurable(const fs::path& a, const fs::path& b) {
  TRY(rejectReparsePathComponents(FolderOf(a)));
  TRY(rejectReparsePathComponents(FolderOf(b)));
  const fs::path x = a.lexically_normal();
  const fs::path y = b.lexically_normal();
  if (renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE) != 0) return Errno(errno);
  return SyncFolders(x, y);
}

base::Result<fs::path> newTransactionResiduePath(const fs::path& folder, std::string_view prefix) {
  const std::string hex = TRY_WRAP(base::RandomHex(12), "create transaction residue identifier");
  return folder / (std::string(prefix) + hex);
}

Error removePathDurable(const fs::path& path, bool folder_expected) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return Error::Format("inspect {}: {}", path.string(), std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode) != folder_expected) {
    return Error::Format("durable removal target has an unexpected type: {}", path.string());
  }
  const fs::path residue = TRY(newTransactionResiduePath(FolderOf(path), kResiduePrefix));
  TRY(movePathDurable(path, residue));
  std::error_code ec;
  if (folder_expected) {
    fs::remove_all(residue, ec);
  } else {
    fs::remove(residue, ec);
  }
  if (ec) return Error::Format("remove {}: {}", residue.string(), ec.message());
  return base::SyncFolder(FolderOf(path));
}

Error retireFolderDurable(const fs::path& path, std::vector<Error>* left) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return Error::Format("inspect {}: {}", path.string(), std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Error::Format("durable removal target has an unexpected type: {}", path.string());
  const fs::path folder = FolderOf(path);
  TRY(movePathDurable(path, TRY(newTransactionResiduePath(folder, kResiduePrefix))));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(kResiduePrefix)) continue;
    const std::string_view hex = std::string_view(name).substr(kResiduePrefix.size());
    if (hex.size() != 24 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    if (lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::error_code failed;
    fs::remove_all(e.path(), failed);
    if (failed && left != nullptr) {
      left->push_back(Error::Format("remove {}: {}", e.path().string(), failed.message()));
    }
  }
  (void)base::SyncFolder(folder);
  return Error();
}

Error syncFileDurable(const fs::path& path) {
  TRY(rejectReparsePathComponents(path));
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Errno(errno);
  Error flushed = fsync(fd) != 0 ? Errno(errno) : Error();
  Error closed = close(fd) != 0 ? Errno(errno) : Error();
  return base::Join(std::move(flushed), std::move(closed));
}

// The lower-case hex SHA-256 of a regular file of at most kMaxChecksumFileSize bytes, read
// without following a FIFO's writer (O_NONBLOCK) and checked against a size change meanwhile.
base::Result<std::string> fileSHA256(const fs::path& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return base::Fail(base::Wrap(Errno(errno), "open file for checksum"));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return base::Fail(base::Wrap(Errno(errno), "inspect file for checksum"));
  if (!S_ISREG(st.st_mode)) return base::Fail(Error::New("file for checksum is not regular"));
  const Error too_large =
      Error::Format("file for checksum exceeds {} bytes", kMaxChecksumFileSize);
  if (uint64_t(st.st_size) > kMaxChecksumFileSize) return base::Fail(too_large);
  base::Sha256Hasher hasher;
  std::vector<char> buffer(kCopyBufferSize);
  uint64_t total = 0;
  while (total <= kMaxChecksumFileSize) {
    const uint64_t want = std::min<uint64_t>(buffer.size(), kMaxChecksumFileSize + 1 - total);
    const ssize_t n = read(fd.get(), buffer.data(), size_t(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Wrap(Errno(errno), "hash file"));
    }
    if (n == 0) break;
    hasher.Update(std::string_view(buffer.data(), size_t(n)));
    total += uint64_t(n);
  }
  if (total > kMaxChecksumFileSize) return base::Fail(too_large);
  if (total != uint64_t(st.st_size)) {
    return base::Fail(Error::New("file size changed during checksum verification"));
  }
  const base::Sha256Digest digest = hasher.Final();
  std::string got;
  for (uint8_t b : digest) got += fmt::format("{:02x}", b);
  return got;
}

Error VerifyFileSHA256(const fs::path& path, std::string_view expected) {
  const std::string got = TRY(fileSHA256(path));
  const std::string want = base::TrimLower(expected);
  if (want != got) return Error::Format("checksum mismatch: expected {}, got {}", want, got);
  return Error();
}

}  // namespace ombrel::update
