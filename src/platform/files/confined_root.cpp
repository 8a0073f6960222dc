#include "platform/files/confined_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>

#include "platform/errno_error.h"

namespace ombrel::platform {
namespace {

std::atomic<bool> force_walk{false};

EntryKind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

bool plainComponents(std::string_view rel) {
  if (rel.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string_view c = rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (c.empty() || c == "." || c == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

void forceConfinedWalkForTesting(bool on) { force_walk = on; }

base::Result<ConfinedRoot> ConfinedRoot::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(ErrnoError("open root", errno));
  return ConfinedRoot(path, UniqueFd(fd));
}

// The folder at parent ("" for the root itself), opened without crossing a link; ELOOP means
// a link was met.
int ConfinedRoot::OpenParent(std::string_view parent, UniqueFd& out) const {
  UniqueFd dir(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return errno;
  if (parent.empty()) {
    out = std::move(dir);
    return 0;
  }
  const std::string p(parent);
  if (!force_walk) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, fd_.get(), p.c_str(), &how, sizeof how);
    if (fd >= 0) {
      out.Reset(static_cast<int>(fd));
      return 0;
    }
    // No openat2 (an old kernel, or a filter that refuses it): walk instead.
    if (errno != ENOSYS && errno != EPERM) return errno;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = p.find('/', start);
    const std::string c = p.substr(start, slash == std::string::npos ? slash : slash - start);
    const int fd = ::openat(dir.get(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      // O_PATH with O_NOFOLLOW opens a link itself, which O_DIRECTORY then refuses as ENOTDIR.
      struct stat st {};
      if (err == ENOTDIR && ::fstatat(dir.get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        return ELOOP;
      return err;
    }
    dir.Reset(fd);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  out = std::move(dir);
  return 0;
}

base::Result<EntryKind> ConfinedRoot::Lstat(std::string_view relative) const {
  auto info = LstatInfo(relative);
  if (!info) return base::Fail(info.error());
  return info->kind;
}

base::Result<EntryInfo> ConfinedRoot::LstatInfo(std::string_view relative) const {
  if (!plainComponents(relative)) return base::Failf("invalid relative path");
  const size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  UniqueFd dir;
  if (const int err = OpenParent(parent, dir)) {
    if (err == ENOENT) return EntryInfo{};
    if (err == ELOOP || err == EXDEV) return EntryInfo{.kind = EntryKind::kSymlink};
    return base::Fail(ErrnoError("open folder", err));
  }
  struct stat st {};
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryInfo{};
    return base::Fail(ErrnoError("stat", errno));
  }
  return EntryInfo{.kind = kindOf(st.st_mode),
                   .size = static_cast<int64_t>(st.st_size),
                   .device = static_cast<uint64_t>(st.st_dev),
                   .inode = static_cast<uint64_t>(st.st_ino)};
}

base::Result<std::vector<std::string>> ConfinedRoot::List(std::string_view relative, size_t max) const {
  if (!relative.empty() && relative != "." && !plainComponents(relative)) return base::Failf("invalid relative path");
  UniqueFd dir;
  if (const int err = OpenParent(relative == "." ? "" : relative, dir)) return base::Fail(ErrnoError("open folder", err));
  const int fd = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(ErrnoError("open folder", errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return base::Fail(ErrnoError("open folder", err));
  }
  std::vector<std::string> out;
  errno = 0;
  while (out.size() < max) {
    const dirent* e = ::readdir(d);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(ErrnoError("read folder", err));
  return out;
}

base::Result<std::string> ConfinedRoot::ReadFile(std::string_view relative, size_t max) const {
  if (!plainComponents(relative)) return base::Failf("invalid relative path");
  const size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  UniqueFd dir;
  if (const int err = OpenParent(parent, dir)) return base::Fail(ErrnoError("open folder", err));
  UniqueFd file(::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return base::Fail(ErrnoError("open", errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return base::Fail(ErrnoError("stat", errno));
  if (!S_ISREG(st.st_mode)) return base::Failf("not a regular file");
  std::string out;
  char buf[65536];
  while (out.size() < max) {
    const ssize_t n = ::read(file.get(), buf, std::min(sizeof buf, max - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(ErrnoError("read", errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace ombrel::platform
