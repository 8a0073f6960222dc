#include "platform/files/open_below.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/errno_error.h"

namespace ombrel::platform {
namespace fs = std::filesystem;

base::Result<UniqueFd> OpenFolderBelow(const fs::path& root, const fs::path& relative) {
  constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(ErrnoError("open " + root.string(), errno));
  fs::path shown = root;
  for (const fs::path& p : relative.relative_path()) {
    const std::string part = p.string();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      return std::unexpected(base::Error::Format("refusing to open {}: it leaves its folder", (root / relative).string()));
    }
    UniqueFd next(::openat(dir.get(), part.c_str(), kDirFlags));
    if (!next && errno == ENOENT) {
      if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(ErrnoError("create " + (shown / part).string(), errno));
      }
      next = UniqueFd(::openat(dir.get(), part.c_str(), kDirFlags));
    }
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR) {
        return std::unexpected(base::Error::Format("refusing to open {}: a link on the way", (root / relative).string()));
      }
      return std::unexpected(ErrnoError("open " + (shown / part).string(), errno));
    }
    shown /= part;
    dir = std::move(next);
  }
  return dir;
}

}  // namespace ombrel::platform
