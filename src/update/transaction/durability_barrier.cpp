#include "update/transaction/durability_barrier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "update/durable/durable_files.h"
#include "update/durable/path_rules.h"
#include "update/transaction/platform_snapshot.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Error;

Error SyncFolder(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Error::Format("open {}: {}", dir.string(), std::strerror(errno));
  Error flushed = fsync(fd) != 0 ? Error::Format("sync {}: {}", dir.string(), std::strerror(errno)) : Error();
  close(fd);
  return flushed;
}

// One entry, then (for a folder) its entries in lexical order. A folder is flushed after its
// entries, so that the names it holds are on disk with the files they name.
Error SyncEntry(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    return Error::Format("inspect {}: {}", path.string(), std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    return Error::Format("installed application tree contains a symbolic link: {}", path.string());
  }
  if (S_ISREG(st.st_mode)) return syncFileDurable(path);
  if (!S_ISDIR(st.st_mode)) {
    return Error::Format("installed application tree contains a non-regular file: {}", path.string());
  }
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return Error::Format("read {}: {}", path.string(), ec.message());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& e : entries) TRY(SyncEntry(e));
  return SyncFolder(path);
}

}  // namespace

base::Result<uint64_t> volumeDevicePath(std::string_view path) {
  if (!IsAbsolutePath(path)) return base::Failf("durability path is not absolute: {}", path);
  struct stat st;
  if (stat(std::string(path).c_str(), &st) != 0) {
    return base::Failf("durability path is not on a local drive volume: {}", path);
  }
  return uint64_t(st.st_dev);
}

Error flushVolumeDurable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Format("open {}: {}", path, std::strerror(errno));
  Error flushed = syncfs(fd) != 0 ? Error::Format("syncfs: {}", std::strerror(errno)) : Error();
  Error closed = close(fd) != 0 ? Error::Format("close: {}", std::strerror(errno)) : Error();
  return base::Join(std::move(flushed), std::move(closed));
}

Error flushInstalledPathVolumesDurable(const std::vector<std::string>& paths,
                                       const VolumeFlush& flush) {
  if (!flush) return Error::New("volume durability barrier is required");
  std::set<uint64_t> flushed;
  for (const std::string& path : paths) {
    const uint64_t device = TRY(volumeDevicePath(path));
    if (!flushed.insert(device).second) continue;
    if (Error err = flush(path)) {
      return base::Wrapf(err, "flush volume {}:{}", major(dev_t(device)), minor(dev_t(device)));
    }
  }
  return Error();
}

Error makeInstalledTransactionStateDurable(const TransactionJournal& journal,
                                           const InstallLocations& at) {
  const std::string app_dir = PathDir(journal.AppPath);
  TRY_WRAP(SyncEntry(app_dir), "sync installed application tree");
  if (!journal.UpdaterPath.empty()) {
    TRY_WRAP(syncFileDurable(journal.UpdaterPath), "sync installed updater");
  }
  const PlatformJournal platform{journal.AppPath, journal.JournalVersion, journal.PlatformState};
  TRY(makeInstalledTransactionPlatformStateDurable(platform, at));
  if (!TRY(isCanonicalManagedAppPath(journal.AppPath, at))) return Error();
  std::vector<std::string> paths{app_dir};
  if (!journal.UpdaterPath.empty()) paths.push_back(journal.UpdaterPath);
  TRY_WRAP(flushInstalledPathVolumesDurable(paths, flushVolumeDurable),
           "flush installed-state volumes");
  return Error();
}

}  // namespace ombrel::update
