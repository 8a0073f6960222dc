#include "platform/folders/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errno_error.h"

namespace ombrel::platform {

namespace {

namespace fs = std::filesystem;

// Whether the shared temporary folder's "ombrel-<uid>" may be used by uid: absent (it will be
// made), or a real folder of uid's that nobody else could have written into. One another user
// made first, or one open to writes by others, is never used: what it holds may be planted.
bool SharedFolderUsable(const fs::path& dir, uid_t uid) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0;
}

// The user's own folder in place of a taken temporary one: "ombrel/run" in the cache folder
// ("$XDG_CACHE_HOME", else "$HOME/.cache"), which only the user's home holds.
std::optional<fs::path> OwnFallback(const EnvLookup& env) {
  for (const auto& [var, below] : {std::pair{"XDG_CACHE_HOME", ""}, std::pair{"HOME", ".cache"}}) {
    if (auto v = env(var); v && !v->empty() && fs::path(*v).is_absolute()) {
      return fs::path(*v) / below / "ombrel" / "run";
    }
  }
  return std::nullopt;
}

base::Error EnsurePrivateDir(const fs::path& dir, bool with_parents) {
  if (with_parents) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return base::Error::Format("create {}: {}", dir.parent_path().string(), ec.message());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return ErrnoError("create " + dir.string(), errno);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return ErrnoError("stat " + dir.string(), errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Error::Format("{} is not a folder owned by this user", dir.string());
  }
  if ((st.st_mode & 022) != 0) return base::Error::Format("{} is open to writes by others", dir.string());
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return ErrnoError("restrict " + dir.string(), errno);
  }
  return {};
}

fs::path SharedRuntimeDir(const EnvLookup& env, uid_t uid) { return TempDir(env) / ("ombrel-" + std::to_string(uid)); }

}  // namespace

fs::path RuntimeDirPath(const EnvLookup& env, uid_t uid) {
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && fs::path(*runtime).is_absolute()) {
    return fs::path(*runtime) / "ombrel";
  }
  const fs::path shared = SharedRuntimeDir(env, uid);
  if (SharedFolderUsable(shared, uid)) return shared;
  return OwnFallback(env).value_or(shared);
}

base::Result<fs::path> PrivateRuntimeDir(const EnvLookup& env) {
  const uid_t uid = ::geteuid();
  fs::path dir = RuntimeDirPath(env, uid);
  const fs::path shared = SharedRuntimeDir(env, uid);
  base::Error err = EnsurePrivateDir(dir, dir == OwnFallback(env));
  // Taken by someone else between the look and the making: the user's own folder instead.
  if (err && dir == shared && !SharedFolderUsable(shared, uid)) {
    if (auto own = OwnFallback(env)) {
      dir = *own;
      err = EnsurePrivateDir(dir, true);
    }
  }
  if (err) return base::Fail(err);
  return dir;
}

base::Result<fs::path> PrivateRuntimeDir() { return PrivateRuntimeDir(ProcessEnv); }

}  // namespace ombrel::platform
