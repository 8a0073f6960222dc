#include "update/application/user_start.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/files/read_at.h"
#include "platform/process/program_spawn.h"
#include "update/application/startup_health.h"
#include "update/durable/path_rules.h"

namespace ombrel::update {
namespace {

constexpr const char* kHandOffName = "ombrel-desktop-environment";
// As much as a process's environment can be (exec takes up to 6 MiB with the arguments).
constexpr size_t kHandOffLimit = 8u << 20;

bool Has(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) {
    return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
  });
}

}  // namespace

std::vector<std::string> userStartEnvironment(uid_t uid, const std::vector<std::string>& desktop_environment) {
  std::vector<std::string> env = buildOmbrelRestartEnvironment(desktop_environment, {});
  std::string name = std::to_string(uid), home = "/";
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    name = pw.pw_name;
    home = pw.pw_dir;
  }
  const auto fill = [&](std::string_view var, const std::string& value) {
    if (!Has(env, var)) env.push_back(std::string(var) + "=" + value);
  };
  fill("HOME", home);
  fill("USER", name);
  fill("LOGNAME", name);
  fill("PATH", "/usr/local/bin:/usr/bin:/bin");
  const std::string runtime = "/run/user/" + std::to_string(uid);
  if (std::error_code ec; std::filesystem::is_directory(runtime, ec)) fill("XDG_RUNTIME_DIR", runtime);
  return env;
}

base::Error StartApplicationAsUser(uid_t uid, const std::vector<std::string>& desktop_environment,
                                   const std::string& app_path, const std::vector<std::string>& args) {
  platform::ProgramSpawn spec;
  spec.argv = {app_path};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = userStartEnvironment(uid, desktop_environment);
  spec.working_dir = PathDir(app_path);
  // Not the elevated program's streams: a pipe whose reader is gone would end the application
  // at its first line, and the installer's log is no place for it.
  spec.null_stdio = true;
  spec.new_session = true;
  spec.user = platform::ProgramUserFor(uid);
  return base::Wrap(platform::SpawnDetachedProgram(spec), "start Ombrel as its user");
}

base::Result<platform::UniqueFd> desktopEnvironmentHandOff(const std::vector<std::string>& environment) {
  platform::UniqueFd fd(::memfd_create(kHandOffName, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return base::Failf("hand over the desktop environment: {}", std::strerror(errno));
  std::string bytes;
  for (const std::string& e : environment) {
    if (e.find('\0') != std::string::npos || e.find('=') == std::string::npos) continue;
    bytes.append(e).push_back('\0');
  }
  if (bytes.size() > kHandOffLimit) return base::Failf("hand over the desktop environment: it is too large");
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Failf("hand over the desktop environment: {}", std::strerror(errno));
    at += size_t(n);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return base::Failf("hand over the desktop environment: {}", std::strerror(errno));
  }
  return fd;
}

std::optional<std::vector<std::string>> readDesktopEnvironmentHandOff(int fd) {
  // Only the installer's sealed file: whatever else holds the number is not read.
  char link[128] = {};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  if (n <= 0 || !std::string_view(link, size_t(n)).starts_with(std::string("/memfd:") + kHandOffName + " ")) {
    return std::nullopt;
  }
  const int seals = ::fcntl(fd, F_GET_SEALS);
  struct stat st {};
  if (seals < 0 || (seals & F_SEAL_WRITE) == 0 || ::fstat(fd, &st) != 0 || st.st_size < 0 ||
      size_t(st.st_size) > kHandOffLimit) {
    return std::nullopt;
  }
  auto read = base::ReadExactAt(fd, 0, size_t(st.st_size));
  if (!read) return std::nullopt;
  const std::string bytes = std::move(*read);
  std::vector<std::string> env;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = std::min(bytes.find('\0', at), bytes.size());
    if (end > at && bytes.find('=', at) < end) env.emplace_back(bytes, at, end - at);
    at = end + 1;
  }
  return env;
}

}  // namespace ombrel::update
