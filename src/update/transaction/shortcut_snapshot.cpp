// The desktop-entry half of the platform snapshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto/random.h"
#include "base/files/read_file.h"
#include "base/errors/scope_exit.h"
#include "base/crypto/sha256.h"
#include "update/durable/durable_files.h"
#include "update/transaction/platform_snapshot.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

// A shortcut is readable by everyone and written only by its owner; elevated runs give it to
// root, as the installer does.
base::Error applyCanonicalNamedPackageSecurity(const fs::path& path) {
  if (geteuid() == 0 && lchown(path.c_str(), 0, 0) != 0) {
    return base::Error::Format("apply canonical package security: {}", std::strerror(errno));
  }
  if (chmod(path.c_str(), 0644) != 0) {
    return base::Error::Format("apply canonical package security: {}", std::strerror(errno));
  }
  return {};
}

// Whatever sits at the path must be a plain file before it is replaced or removed.
base::Error normaliseExistingShortcutForReplacement(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::Error::Format("inspect shortcut {}: {}", path.string(), std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return base::Error::New("existing shortcut is not a regular file");
  return rejectReparsePathComponents(path);
}

}  // namespace

base::Result<std::vector<platformShortcutTarget>> platformShortcutPaths(const InstallLocations& at) {
  if (at.prefix.empty()) return base::Failf("locate common Start Menu: no installation prefix");
  const fs::path menu = at.prefix / "share" / "applications";
  const fs::path desktop = at.prefix / "share" / "ombrel" / "desktop";
  return std::vector<platformShortcutTarget>{
      {"app_menu", menu / "ombrel.desktop"},
      {"updater_menu", menu / "ombrel-updater.desktop"},
      {"desktop", desktop / "ombrel.desktop"},
  };
}

base::Result<windowsShortcutSnapshot> snapshotShortcut(const std::string& name, const fs::path& path,
                                                       SnapshotBudget* budget) {
  if (!budget) return base::Failf("shortcut snapshot budget is required");
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return windowsShortcutSnapshot{name, false, "", ""};
    return base::Failf("inspect shortcut {}: {}", name, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kSnapshotMaxShortcutBytes) {
    return base::Failf("shortcut {} is not a bounded regular file", name);
  }
  if (base::Error e = budget->AddBytes(static_cast<uint64_t>(st.st_size))) return base::Fail(e);
  if (base::Error e = rejectReparsePathComponents(path)) return base::Fail(e);
  base::Result<std::string> bytes = base::ReadUserFile(path, kSnapshotMaxShortcutBytes);
  if (!bytes) {
    if (base::As<base::FileTooLargeError>(bytes.error())) return base::Failf("shortcut {} changed during snapshot", name);
    return base::Fail(bytes.error());
  }
  if (bytes->size() != static_cast<uint64_t>(st.st_size)) {
    return base::Failf("shortcut {} changed during snapshot", name);
  }
  return windowsShortcutSnapshot{name, true, base::Sha256Hex(*bytes), std::move(*bytes)};
}

base::Error restoreShortcut(const fs::path& path, const windowsShortcutSnapshot& entry) {
  if (!entry.exists) {
    if (base::Error e = normaliseExistingShortcutForReplacement(path)) return e;
    return removePathDurable(path, false);
  }
  const fs::path folder = path.parent_path();
  if (base::Error e = rejectReparsePathComponents(folder)) return e;
  if (base::Error e = normaliseExistingShortcutForReplacement(path)) return e;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::Error::Format("create shortcut folder: {}", ec.message());

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    base::Result<uint64_t> n = base::SystemRandom().UniformInt(UINT64_MAX);
    if (!n) return n.error();
    temp = folder / (".ombrel-shortcut-" + std::to_string(*n) + ".tmp");
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) {
      return base::Error::Format("create shortcut temporary file: {}", std::strerror(errno));
    }
  }
  bool moved = false;
  auto cleanup = base::ScopeExit([&] {
    if (fd >= 0) close(fd);
    if (!moved) unlink(temp.c_str());
  });
  for (size_t done = 0; done < entry.data.size();) {
    ssize_t w = write(fd, entry.data.data() + done, entry.data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return base::Error::Format("write shortcut temporary file: {}", std::strerror(errno));
    done += static_cast<size_t>(w);
  }
  if (fsync(fd) != 0) return base::Error::Format("flush shortcut temporary file: {}", std::strerror(errno));
  close(fd);
  fd = -1;
  if (base::Error e = replaceDownloadedFile(temp, path)) return e;
  moved = true;
  base::Result<std::string> back = base::ReadUserFile(path, kSnapshotMaxShortcutBytes);
  if (!back || *back != entry.data) {
    return base::Error::New("restored shortcut does not match its snapshot");
  }
  if (base::Error e = applyCanonicalNamedPackageSecurity(path)) return e;
  return syncFileDurable(path);
}

}  // namespace ombrel::update
