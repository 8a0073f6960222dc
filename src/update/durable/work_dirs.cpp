#include "update/durable/work_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

constexpr std::array<std::string_view, 4> kPrefixes{"ombrel-updater-helper-", "ombrel-updater-download-",
                                                    "ombrel-updater-legacy-", "ombrel-installer-"};
constexpr std::chrono::hours kStaleAge{24};

bool Owned(std::string_view name) {
  for (std::string_view p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

std::vector<std::string> Names(int dir_fd) {
  std::vector<std::string> out;
  const int copy = dup(dir_fd);
  if (copy < 0) return out;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    close(copy);
    return out;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  closedir(d);
  return out;
}

void WriteMarker(int dir_fd) {
  UniqueFd fd(openat(dir_fd, kCleanupMarkerName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd) (void)!write(fd.get(), kCleanupMarkerContent.data(), kCleanupMarkerContent.size());
}

}  // namespace

Error emptyFolderNoFollow(int dir_fd) {
  for (const std::string& name : Names(dir_fd)) {
    UniqueFd child(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child) {
      TRY(emptyFolderNoFollow(child.get()));
      if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return Error::Format("remove {}: {}", name, std::strerror(errno));
      }
      continue;
    }
    if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
      return Error::Format("open {}: {}", name, std::strerror(errno));
    }
    if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return Error::Format("remove {}: {}", name, std::strerror(errno));
    }
  }
  return Error();
}


base::Error CleanupStaleUpdaterWorkDirs(const std::filesystem::path& root,
                                        std::chrono::system_clock::time_point now) {
  UniqueFd root_fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return Error::Format("read updater temporary root: {}", std::strerror(errno));
  std::vector<Error> problems;
  for (const std::string& name : Names(root_fd.get())) {
    if (!Owned(name)) continue;
    // The folder that is checked is the folder that is emptied: both go through this descriptor.
    UniqueFd dir(openat(root_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
      if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
        problems.push_back(Error::Format("inspect updater work directory {}: {}", name, std::strerror(errno)));
      }
      continue;
    }
    struct stat st;
    if (fstat(dir.get(), &st) != 0) {
      problems.push_back(Error::Format("inspect updater work directory {}: {}", name, std::strerror(errno)));
      continue;
    }
    // Only this user's own: in a shared temporary folder a name of ours may be anyone's, and a
    // run as root must not remove what another user made there.
    if (st.st_uid != ::geteuid()) continue;
    struct stat marker;
    bool marked = false;
    if (fstatat(dir.get(), kCleanupMarkerName, &marker, AT_SYMLINK_NOFOLLOW) == 0) {
      marked = S_ISREG(marker.st_mode);
    } else if (errno != ENOENT) {
      problems.push_back(Error::Format("inspect updater cleanup marker {}: {}", name, std::strerror(errno)));
      continue;
    }
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (!marked && now - modified < kStaleAge) continue;  // young, or dated in the future
    Error e = emptyFolderNoFollow(dir.get());
    if (!e && unlinkat(root_fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      e = Error::Format("{}", std::strerror(errno));
    }
    if (e) {
      // Left with its marker again, so the next run retries.
      if (marked) WriteMarker(dir.get());
      problems.push_back(base::Wrapf(std::move(e), "remove updater work directory {}", name));
    }
  }
  return base::Join(std::move(problems));
}

}  // namespace ombrel::update
