#include "platform/proc/process_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/folders/runtime_dir.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {
namespace {

// The variables that name the two folders, as "NAME=" entries of an environment file.
constexpr std::array<std::string_view, 4> kVars = {"XDG_RUNTIME_DIR=", "TMPDIR=", "XDG_CONFIG_HOME=", "HOME="};
// A longer value names no folder a socket fits in.
constexpr size_t kMaxValue = 4096;
// An environment past this is not read further; a variable beyond it counts as unset.
constexpr size_t kMaxEnvironment = 1 << 20;

using SessionVars = std::array<std::optional<std::string>, kVars.size()>;

// Whether the entry read so far is, or may still become, the variable var.
bool Fits(std::string_view entry, std::string_view var) {
  return entry.size() <= var.size() ? var.starts_with(entry) : entry.starts_with(var);
}

// The variables from a process's environment file, scanned in pieces: each entry is kept only
// while it may be one of them. The first entry of a name holds, as getenv reads it.
std::optional<SessionVars> ReadSessionVars(int proc_dir, const std::string& rel) {
  UniqueFd fd(::openat(proc_dir, rel.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  SessionVars vars;
  std::string entry;
  bool keep = true;  // the entry read so far may still be one of them
  auto finish = [&] {
    for (size_t i = 0; keep && i < kVars.size(); ++i) {
      if (!vars[i] && std::string_view(entry).starts_with(kVars[i])) vars[i] = entry.substr(kVars[i].size());
    }
    entry.clear();
    keep = true;
  };
  char buf[4096];
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // not allowed to read it
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\0') {
        finish();
        continue;
      }
      if (!keep) continue;
      entry.push_back(buf[i]);
      bool may = false;
      for (std::string_view var : kVars) may = may || Fits(entry, var);
      if (!may || entry.size() > kMaxValue + 32) {
        keep = false;
        entry.clear();
      }
    }
    total += static_cast<size_t>(n);
    if (total >= kMaxEnvironment) return vars;
  }
  finish();
  return vars;
}

}  // namespace

ProcessScope ScopeOf(uid_t uid, const EnvLookup& env) {
  ProcessScope scope{uid, RuntimeDirPath(env, uid).lexically_normal().string(), {}, std::nullopt};
  // A relative configuration folder is the current folder's: no folder to compare.
  if (const std::filesystem::path config = ConfigDir(env); config.is_absolute()) {
    scope.config_dir = config.lexically_normal().string();
  }
  return scope;
}

ProcessScope ScopeOfEnvironment(uid_t uid, const std::vector<std::string>& environment) {
  return ScopeOf(uid, LookupIn(environment));
}

ProcessScope OwnProcessScope() { return ScopeOf(::geteuid(), ProcessEnv); }

namespace {

// The scope a process's environment names, for the user uid; nullopt when it cannot be read.
std::optional<ProcessScope> EnvironmentScope(int proc_dir, const char* pid_name, uid_t uid) {
  const auto vars = ReadSessionVars(proc_dir, std::string(pid_name) + "/environ");
  if (!vars) return std::nullopt;
  const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    for (size_t i = 0; i < kVars.size(); ++i) {
      if (kVars[i].substr(0, kVars[i].size() - 1) == name) return (*vars)[i];
    }
    return std::nullopt;
  };
  return ScopeOf(uid, env);
}

bool OwnedBy(int proc_dir, const char* pid_name, uid_t uid) {
  struct stat st {};
  return ::fstatat(proc_dir, pid_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == uid;
}

}  // namespace

std::optional<uint32_t> ProcessSession(int proc_dir, const char* pid_name) {
  UniqueFd fd(::openat(proc_dir, (std::string(pid_name) + "/sessionid").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  char buf[16];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  uint64_t v = 0;
  ssize_t i = 0;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(buf[i] - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  // 4294967295 is the kernel's "no session".
  if (i == 0 || v == UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

ProcessScope PlayerProcessScope(const std::string& proc_root) {
  ProcessScope scope = OwnProcessScope();
  UniqueFd dir(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) scope.session = ProcessSession(dir.get(), "self");
  return scope;
}

bool ProcessInScope(int proc_dir, const char* pid_name, const ProcessScope& scope) {
  if (!OwnedBy(proc_dir, pid_name, scope.uid)) return false;
  if (scope.session && ProcessSession(proc_dir, pid_name) == scope.session) return true;
  const std::optional<ProcessScope> theirs = EnvironmentScope(proc_dir, pid_name, scope.uid);
  if (!theirs) return false;
  return theirs->runtime_dir == scope.runtime_dir ||
         (!scope.config_dir.empty() && theirs->config_dir == scope.config_dir);
}

bool ProcessEnvironmentReadsEmpty(int proc_dir, const char* pid_name) {
  UniqueFd fd(::openat(proc_dir, (std::string(pid_name) + "/environ").c_str(),
                       O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return false;
  char c;
  ssize_t n;
  do {
    n = ::read(fd.get(), &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

bool ProcessUsesConfigDir(const std::string& proc_root, int64_t pid, uid_t uid, const std::string& config_dir) {
  if (config_dir.empty() || pid <= 0) return false;
  UniqueFd dir(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  const std::string name = std::to_string(pid);
  if (!OwnedBy(dir.get(), name.c_str(), uid)) return false;
  const std::optional<ProcessScope> theirs = EnvironmentScope(dir.get(), name.c_str(), uid);
  return theirs && theirs->config_dir == config_dir;
}

}  // namespace ombrel::platform
