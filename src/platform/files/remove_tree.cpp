#include "platform/files/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errno_error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool Absent(int err) { return err == ENOENT; }

base::Result<std::vector<std::string>> Names(int dir_fd, const fs::path& shown) {
  const int copy = ::dup(dir_fd);
  if (copy < 0) return std::unexpected(ErrnoError("read folder " + shown.string(), errno));
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    const int e = errno;
    ::close(copy);
    return std::unexpected(ErrnoError("read folder " + shown.string(), e));
  }
  std::vector<std::string> out;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(ErrnoError("read folder " + shown.string(), err));
  return out;
}

// Empties the folder open at dir_fd, entering a folder below only through an O_NOFOLLOW open.
base::Error EmptyFolder(int dir_fd, const fs::path& shown) {
  for (const std::string& name : TRY(Names(dir_fd, shown))) {
    UniqueFd child(::openat(dir_fd, name.c_str(), kDirFlags));
    if (child) {
      TRY(EmptyFolder(child.get(), shown / name));
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && !Absent(errno)) {
        return ErrnoError("remove " + (shown / name).string(), errno);
      }
      continue;
    }
    if (errno != ELOOP && errno != ENOTDIR && !Absent(errno)) return ErrnoError("open " + (shown / name).string(), errno);
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && !Absent(errno)) {
      return ErrnoError("remove " + (shown / name).string(), errno);
    }
  }
  return {};
}

}  // namespace

base::Error RemoveTreeBelow(const fs::path& root, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const fs::path& p : relative.relative_path()) {
    const std::string s = p.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") return base::Error::Format("refusing to remove {}: it leaves its folder", (root / relative).string());
    parts.push_back(s);
  }
  if (parts.empty()) return base::Error::Format("refusing to remove {}: nothing below it named", root.string());
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Absent(errno) ? base::Error() : ErrnoError("open " + root.string(), errno);
  fs::path shown = root;
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), kDirFlags));
    if (!next) {
      if (Absent(errno)) return {};
      if (errno == ELOOP || errno == ENOTDIR) {
        return base::Error::Format("refusing to remove {}: a link on the way", (root / relative).string());
      }
      return ErrnoError("open " + (shown / parts[i]).string(), errno);
    }
    shown /= parts[i];
    dir = std::move(next);
  }
  const std::string& last = parts.back();
  UniqueFd top(::openat(dir.get(), last.c_str(), kDirFlags));
  if (top) {
    TRY(EmptyFolder(top.get(), shown / last));
    if (::unlinkat(dir.get(), last.c_str(), AT_REMOVEDIR) != 0 && !Absent(errno)) {
      return ErrnoError("remove " + (shown / last).string(), errno);
    }
    return {};
  }
  if (Absent(errno)) return {};
  if (errno != ELOOP && errno != ENOTDIR) return ErrnoError("open " + (shown / last).string(), errno);
  if (::unlinkat(dir.get(), last.c_str(), 0) != 0 && !Absent(errno)) {
    return ErrnoError("remove " + (shown / last).string(), errno);
  }
  return {};
}

base::Error RemoveTreeNoFollow(const fs::path& path) {
  return RemoveTreeBelow(path.parent_path(), path.filename());
}

base::Result<std::vector<std::string>> ListSubfoldersNoFollow(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), kDirFlags));
  if (!fd) {
    if (Absent(errno)) return std::vector<std::string>{};
    return std::unexpected(ErrnoError("open " + dir.string(), errno));
  }
  std::vector<std::string> out;
  for (std::string& name : TRY(Names(fd.get(), dir))) {
    struct stat st {};
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      out.push_back(std::move(name));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ombrel::platform
