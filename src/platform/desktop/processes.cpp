#include "platform/desktop/processes.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <sstream>

#include "base/text/ascii.h"
#include "base/files/read_file.h"

namespace ombrel::platform {

namespace {

// At most limit bytes of a /proc file; empty when it cannot be read. Its files claim a size of
// 0, so the bound is kept by the read itself, and what came before it is kept: a long command
// line still names its program. Anything but a regular file in its place (a FIFO in a copied
// tree) is refused before it can block.
std::string ReadSmallFile(const std::string& path, size_t limit = 64 * 1024) {
  std::string out;
  const base::Error err = base::ReadUserFileChunks(path, limit, [&](std::string_view chunk) {
    out.append(chunk);
    return base::Error();
  });
  if (err && !base::As<base::FileTooLargeError>(err)) return {};
  return out;
}

std::string ReadLink(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

std::string BaseOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool EndsWithExe(const std::string& s) {
  if (s.size() < 4) return false;
  return base::ToLowerASCII(std::string_view(s).substr(s.size() - 4)) == ".exe";
}

// Wine's and Proton's loaders, as the exe link names them.
bool IsWineLoader(const std::string& exe) {
  const std::string base = BaseOf(exe);
  return base == "wine" || base == "wine64" || base == "wine-preloader" || base == "wine64-preloader";
}

}  // namespace

ProcessExecutable ExecutableOf(const std::string& exe_link, const std::string& cmdline,
                               const std::string& comm) {
  std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  std::string exe = exe_link;
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
  // Wine's loader runs the game: its first argument is the Windows executable. Any program can
  // name itself so ("exec -a"), so only the loader's word counts; a process whose link cannot
  // be read is known by that name alone, with no path.
  if (EndsWithExe(argv0) && IsWineLoader(exe)) return {BaseOf(argv0), argv0};
  if (!exe.empty()) return {BaseOf(exe), exe};
  if (!argv0.empty()) return {BaseOf(argv0), ""};
  return {comm, ""};
}

std::optional<ProcessEntry> ReadProcess(int64_t pid, const std::string& proc_root) {
  const std::string dir = proc_root + "/" + std::to_string(pid);
  std::string stat = ReadSmallFile(dir + "/stat");
  // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessEntry e;
  e.pid = pid;
  std::string comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  rest >> state >> e.ppid;
  if (!state.empty()) e.state = state[0];
  std::string field;
  // Fields 5 to 13, then utime (14) and stime (15).
  for (int i = 5; i <= 13 && rest >> field; ++i) {
  }
  uint64_t utime = 0, stime = 0;
  rest >> utime >> stime;
  static const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks > 0) e.cpu_time_100ns = (utime + stime) * (10'000'000ULL / static_cast<uint64_t>(ticks));
  std::istringstream statm(ReadSmallFile(dir + "/statm", 256));
  uint64_t size = 0, resident = 0;
  if (statm >> size >> resident) {
    e.memory_bytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  }
  auto exe = ExecutableOf(ReadLink(dir + "/exe"), ReadSmallFile(dir + "/cmdline", 8192), comm);
  e.name = exe.name;
  e.path = exe.path;
  return e;
}

namespace {

template <typename Entry, typename ReadOne>
base::Result<std::vector<Entry>> EachProcess(const std::string& proc_root, ReadOne read) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  if (ec) return base::Failf("list processes: {}", ec.message());
  std::vector<Entry> out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    int64_t pid = 0;
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // A name of digits too long for a process number is no process (a copied tree's).
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    if (std::optional<Entry> p = read(pid)) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace

base::Result<std::vector<ProcessEntry>> ListProcesses(const std::string& proc_root) {
  return EachProcess<ProcessEntry>(proc_root, [&](int64_t pid) { return ReadProcess(pid, proc_root); });
}

int LogicalProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace ombrel::platform
