#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errno_error.h"

namespace ombrel::platform {

namespace {

base::Error EnsurePrivateDir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return ErrnoError("create " + dir.string(), errno);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return ErrnoError("stat " + dir.string(), errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Error::Format("{} is not a folder owned by this user", dir.string());
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return ErrnoError("restrict " + dir.string(), errno);
  }
  return {};
}

}  // namespace

std::filesystem::path RuntimeDirPath(const EnvLookup& env, uid_t uid) {
  if (auto runtime = env("XDG_RUNTIME_DIR");
      runtime && !runtime->empty() && std::filesystem::path(*runtime).is_absolute()) {
    return std::filesystem::path(*runtime) / "ombrel";
  }
  return TempDir(env) / ("ombrel-" + std::to_string(uid));
}

base::Result<std::filesystem::path> PrivateRuntimeDir(const EnvLookup& env) {
  const std::filesystem::path dir = RuntimeDirPath(env, ::geteuid());
  if (auto err = EnsurePrivateDir(dir)) return base::Fail(err);
  return dir;
}

base::Result<std::filesystem::path> PrivateRuntimeDir() { return PrivateRuntimeDir(ProcessEnv); }

}  // namespace ombrel::platform
