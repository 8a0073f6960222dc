#include "platform/proc/process_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/files/read_file.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kProcFileLimit = 64 * 1024;

// The whole text of a /proc file, which reports no size.
// A process's environment can be far larger than its other files: exec takes up to 6 MiB of
// arguments and environment together, and a copy not read whole would be no copy at all.
constexpr uint64_t kProcEnvironmentLimit = 8 * 1024 * 1024;

base::Result<std::string> ReadPseudoFile(const fs::path& path, uint64_t limit = kProcFileLimit) {
  std::string out;
  TRY(base::ReadUserFileChunks(path, limit, [&](std::string_view chunk) {
    out.append(chunk);
    return base::Error();
  }));
  return out;
}

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// The words of a line, split at any of seps.
std::vector<std::string_view> Words(std::string_view text, std::string_view seps) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t start = text.find_first_not_of(seps);
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const size_t end = text.find_first_of(seps);
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return out;
}

// The fields of "/proc/PID/stat" after the command name, which may hold blanks and
// parentheses: the text after the last ")" ("S 1 2 ...": state, parent, group, session...).
std::vector<std::string_view> StatFields(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return {};
  return Words(stat.substr(close + 1), " \n");
}

}  // namespace

const base::Error& ProcessNotFound() {
  static const base::Error err = base::Error::New("process not found");
  return err;
}

ProcessInspector::ProcessInspector(fs::path proc_root) : root_(std::move(proc_root)) {}

base::Result<std::string> ProcessInspector::ReadProcFile(int64_t pid, std::string_view name) const {
  if (pid < 1) return base::Fail(ProcessNotFound());
  auto text = ReadPseudoFile(root_ / std::to_string(pid) / name);
  if (!text && base::IsFileMissing(text.error())) return base::Fail(ProcessNotFound());
  return text;
}

base::Result<std::vector<std::string>> ProcessInspector::Environment(int64_t pid) const {
  if (pid < 1) return base::Fail(ProcessNotFound());
  auto read = ReadPseudoFile(root_ / std::to_string(pid) / "environ", kProcEnvironmentLimit);
  if (!read && base::IsFileMissing(read.error())) return base::Fail(ProcessNotFound());
  const std::string text = TRY(std::move(read));
  std::vector<std::string> entries;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\0', at), text.size());
    if (end > at) entries.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

base::Result<int64_t> ProcessInspector::ParentPID(int64_t pid) const {
  const std::string stat = TRY(ReadProcFile(pid, "stat"));
  const auto fields = StatFields(stat);
  int64_t ppid = 0;
  if (fields.size() < 2 || !ParseNumber(fields[1], ppid)) {
    return base::Failf("process {} has an unreadable status", pid);
  }
  return ppid;
}

base::Result<ProcessCredentials> ProcessInspector::Credentials(int64_t pid) const {
  const std::string status = TRY(ReadProcFile(pid, "status"));
  ProcessCredentials c;
  bool found = false;
  size_t pos = status.find("\nUid:");
  if (pos != std::string::npos) {
    std::string_view line = std::string_view(status).substr(pos + 5);
    line = line.substr(0, line.find('\n'));
    const std::vector<std::string_view> ids = Words(line, " \t");
    found = ids.size() >= 2 && ParseNumber(ids[0], c.real_uid) && ParseNumber(ids[1], c.effective_uid);
  }
  if (!found) return base::Failf("process {} reports no user", pid);
  std::string session = TRY(ReadProcFile(pid, "sessionid"));
  while (!session.empty() && (session.back() == '\n' || session.back() == ' ')) session.pop_back();
  if (!ParseNumber(std::string_view(session), c.login_session)) {
    return base::Failf("process {} reports no login session", pid);
  }
  return c;
}

constexpr std::string_view kSealedPrefix = "/memfd:";

base::Result<std::string> ProcessInspector::ImagePath(int64_t pid) const {
  if (pid < 1) return base::Fail(ProcessNotFound());
  const fs::path link = root_ / std::to_string(pid) / "exe";
  std::error_code ec;
  std::string target = fs::read_symlink(link, ec).string();
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return base::Fail(ProcessNotFound());
    return base::Failf("read executable of process {}: {}", pid, ec.message());
  }
  if (target.starts_with(kSealedPrefix)) return SealedImagePath(target, link);
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  if (!target.starts_with('/')) return base::Failf("process {} has no executable path", pid);
  return target;
}

namespace {

// Whether two files hold the same bytes, read in step.
base::Result<bool> SameBytes(const std::string& a, const std::string& b) {
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fa) return base::Failf("open {}: {}", a, std::strerror(errno));
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fb) return base::Failf("open {}: {}", b, std::strerror(errno));
  struct stat sa{}, sb{};
  if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return base::Failf("inspect: {}", std::strerror(errno));
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
  if (sa.st_size != sb.st_size) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
    if (na < 0 && errno == EINTR) continue;
    if (na < 0) return base::Failf("read {}: {}", a, std::strerror(errno));
    if (na == 0) return ::read(fb.get(), bb.data(), 1) == 0;
    for (ssize_t got = 0; got < na;) {
      const ssize_t nb = ::read(fb.get(), bb.data() + got, size_t(na - got));
      if (nb < 0 && errno == EINTR) continue;
      if (nb <= 0) return nb == 0 ? base::Result<bool>(false) : base::Failf("read {}: {}", b, std::strerror(errno));
      got += nb;
    }
    if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
  }
}

}  // namespace

base::Result<std::string> SealedImagePath(std::string_view exe_link, const fs::path& image) {
  std::string_view name = exe_link;
  if (name.starts_with(kSealedPrefix)) name.remove_prefix(kSealedPrefix.size());
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.remove_suffix(kDeleted.size());
  const std::string path(name);
  if (!path.starts_with('/')) return base::Failf("sealed image {} names no file", std::string(exe_link));
  const bool same = TRY(SameBytes(image.string(), path));
  if (!same) return base::Failf("{} is not the sealed image that runs", path);
  return path;
}

base::Result<UniqueFd> OpenProcessHandle(int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return base::Fail(ProcessNotFound());
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    if (errno == ESRCH) return base::Fail(ProcessNotFound());
    return base::Failf("open process {}: {}", pid, std::strerror(errno));
  }
  return UniqueFd(static_cast<int>(fd));
}

base::Result<bool> ProcessHasExited(const UniqueFd& handle) {
  pollfd p{handle.get(), POLLIN, 0};
  while (true) {
    const int n = poll(&p, 1, 0);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return base::Failf("poll process: {}", std::strerror(errno));
  }
}

base::Result<int64_t> ProcessHandleID(const UniqueFd& handle) {
  const std::string info = TRY(ReadPseudoFile(fmt::format("/proc/self/fdinfo/{}", handle.get())));
  const size_t pos = info.find("\nPid:");
  if (pos == std::string::npos) return base::Failf("descriptor is not a process handle");
  std::string_view v = std::string_view(info).substr(pos + 5);
  v = v.substr(v.find_first_not_of(" \t"));
  v = v.substr(0, v.find('\n'));
  int64_t pid = 0;
  if (!ParseNumber(v, pid) || pid < 1) return base::Failf("process behind the handle has exited");
  return pid;
}

}  // namespace ombrel::platform
