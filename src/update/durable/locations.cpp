#include "update/durable/locations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text/unicode.h"
#include "platform/folders/folders.h"
#include "update/durable/path_rules.h"

#ifndef OMBREL_INSTALL_PREFIX
#define OMBREL_INSTALL_PREFIX "/usr/local"
#endif

// The machine state root; a test build of the updater names a private one.
#ifndef OMBREL_UPDATER_STATE_ROOT
#define OMBREL_UPDATER_STATE_ROOT "/var/lib/ombrel-updater"
#endif

#ifndef OMBREL_ELEVATION_PROGRAM
#define OMBREL_ELEVATION_PROGRAM "/usr/bin/pkexec"
#endif

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Error;

base::Result<std::string> ReadPathValue(platform::Registry& registry, std::string_view key,
                                        std::string_view name) {
  auto v = registry.ReadString(platform::RegistryHive::kLocalMachine, key, name);
  if (!v && base::Is(v.error(), platform::RegistryNotFound())) return std::string();
  if (!v) return v;
  return std::string(base::TrimUnicodeSpace(*v));
}

}  // namespace

InstallLocations DefaultInstallLocations() {
  return {OMBREL_INSTALL_PREFIX, OMBREL_UPDATER_STATE_ROOT, platform::ConfigDir()};
}

std::string_view ElevationProgram() { return OMBREL_ELEVATION_PROGRAM; }

std::filesystem::path ElevatedInstallerLink(const InstallLocations& at) { return at.prefix / "libexec" / "ombrel-installer"; }

base::Result<RegisteredInstallPaths> registeredInstallPathsAt(platform::Registry& registry,
                                                              std::string_view key_path) {
  RegisteredInstallPaths out;
  out.app = TRY_WRAP(ReadPathValue(registry, key_path, "AppPath"),
                     "read registered application path");
  out.updater = TRY_WRAP(ReadPathValue(registry, key_path, "UpdaterPath"),
                         "read registered updater path");
  return out;
}

std::filesystem::path ApplicationFolder(const InstallLocations& at) {
  return at.prefix / std::string(kApplicationFolder);
}

std::string canonicalApplicationPath(const InstallLocations& at) {
  return CleanPath((ApplicationFolder(at) / std::string(HostPathRules().app_name)).string());
}

std::string canonicalUpdaterPath(const InstallLocations& at) {
  return CleanPath((ApplicationFolder(at) / std::string(HostPathRules().updater_name)).string());
}

std::string TransactionJournalPath(const InstallLocations& at) {
  return CleanPath((at.state_root / "State" / std::string(kJournalFileName)).string());
}

std::string CompletionMarkerPath(const InstallLocations& at) {
  return CleanPath((at.config_dir / std::string(kCompletionMarkerName)).string());
}

base::Result<std::string> locateInstalledAppPath(platform::Registry& registry,
                                                 const InstallLocations& at) {
  const RegisteredInstallPaths paths = TRY_WRAP(registeredInstallPathsAt(registry, kRegistrationKey),
                                                "read installed Ombrel registration");
  if (paths.app.empty() || paths.updater.empty()) {
    return base::Failf(
        "installed Ombrel registration is missing or incomplete; repair or reinstall Ombrel "
        "before using the standalone updater");
  }
  TRY(validateRegisteredApplicationPath(paths.app, at));
  TRY(validateRegisteredUpdaterPath(paths.updater, at));
  return CleanPath(paths.app);
}

base::Error validateRegisteredApplicationPath(std::string_view path, const InstallLocations& at) {
  if (!samePath(path, canonicalApplicationPath(at))) {
    return Error::New("automatic updates require Ombrel installed in its default folder");
  }
  return rejectReparsePathComponents(CleanPath(path));
}

base::Error validateRegisteredUpdaterPath(std::string_view path, const InstallLocations& at) {
  if (base::TrimUnicodeSpace(path).empty()) return Error();
  if (!samePath(path, canonicalUpdaterPath(at))) {
    return Error::New("registered updater is outside Ombrel's default folder");
  }
  return rejectReparsePathComponents(CleanPath(path));
}

base::Error validatePrivilegedJournalPath(std::string_view path, const InstallLocations& at) {
  if (!samePath(path, TransactionJournalPath(at))) {
    return Error::New("transaction journal does not match the canonical machine state path");
  }
  return rejectReparsePathComponents(CleanPath(path));
}

base::Error validateCompletionMarkerPath(std::string_view path, const InstallLocations& at) {
  if (!samePath(path, CompletionMarkerPath(at))) {
    return Error::New("completion marker does not match the current user's Ombrel state path");
  }
  return rejectReparsePathComponents(PathDir(CleanPath(path)));
}

base::Error ensureCompletionMarkerPath(std::string_view path, const InstallLocations& at) {
  TRY(validateCompletionMarkerPath(path, at));
  const fs::path dir = PathDir(CleanPath(path));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::Format("create completion marker directory: {}", ec.message());
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error::New("completion marker parent is not a plain directory");
  }
  return rejectReparsePathComponents(dir);
}

base::Error rejectReparsePathComponents(const fs::path& path) {
  std::string current = CleanPath(path.string());
  while (true) {
    struct stat st;
    if (lstat(current.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        return Error::Format("updater path contains a symbolic link: {}", current);
      }
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return Error::Format("inspect updater path {}: {}", current, std::strerror(errno));
    }
    const std::string parent = PathDir(current);
    if (parent == current) return Error();
    current = parent;
  }
}

base::Result<DirectoryIdentity> directoryIdentities(const fs::path& path) {
  const std::string clean = CleanPath(path.string());
  const int fd = open(clean.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Failf("open {}: {}", clean, std::strerror(errno));
  struct stat st;
  const int rc = fstat(fd, &st);
  const int err = errno;
  close(fd);
  if (rc != 0) return base::Failf("inspect {}: {}", clean, std::strerror(err));
  if (S_ISLNK(st.st_mode)) return base::Failf("transaction identity target is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return base::Failf("transaction identity target is not a directory");
  const uint64_t dev = st.st_dev;
  const uint64_t ino = st.st_ino;
  // The 16-byte id as the file system would store it: the inode number little-endian, then
  // zeros.
  std::string id;
  for (int i = 0; i < 8; ++i) id += fmt::format("{:02x}", (ino >> (8 * i)) & 0xff);
  id.append(16, '0');
  DirectoryIdentity out;
  out.wide = fmt::format("{:016x}:{}", dev, id);
  out.narrow = fmt::format("{:08x}:{:08x}{:08x}", dev & 0xffffffffu, ino >> 32, ino & 0xffffffffu);
  return out;
}

base::Result<IdentityMatch> directoryIdentityMatches(const fs::path& path, std::string_view stored) {
  const DirectoryIdentity id = TRY(directoryIdentities(path));
  return IdentityMatch{id.wide, stored == id.wide || stored == id.narrow};
}

}  // namespace ombrel::update
