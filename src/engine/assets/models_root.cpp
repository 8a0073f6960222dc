#include "engine/assets/models_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/errno_error.h"

namespace ombrel::assets {
namespace fs = std::filesystem;

base::Result<fs::path> ModelsRoot(const fs::path& user_models_dir, std::string_view kind) {
  const fs::path root = user_models_dir / kind;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return root;
    return base::Fail(platform::ErrnoError("stat " + root.string(), errno));
  }
  if (S_ISDIR(st.st_mode)) return root;
  if (!S_ISLNK(st.st_mode)) return base::Failf("refusing to use {}: it is not a folder", root.string());
  if (::stat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Failf("refusing to use {}: the folder it links to is not there", root.string());
    return base::Fail(platform::ErrnoError("stat " + root.string(), errno));
  }
  if (!S_ISDIR(st.st_mode)) return base::Failf("refusing to use {}: it links to something not a folder", root.string());
  if (st.st_uid != ::geteuid()) {
    return base::Failf("refusing to use {}: the folder it links to belongs to another user", root.string());
  }
  std::error_code ec;
  fs::path target = fs::canonical(root, ec);
  if (ec) return base::Failf("resolve {}: {}", root.string(), ec.message());
  return target;
}

}  // namespace ombrel::assets
