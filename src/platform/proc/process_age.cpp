#include "platform/proc/process_age.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ombrel::platform {

namespace {

struct StatFields {
  char state = '?';
  uint64_t threads = 0;
  uint64_t start_ticks = 0;
};

std::optional<StatFields> ReadStat(int64_t pid, const std::string& proc_root) {
  std::ifstream in(proc_root + "/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields after it count from its end.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  StatFields out;
  std::string field;
  for (int i = 3; i < 22; ++i) {  // the state is field 3, the threads field 20, the start time field 22
    if (!(rest >> field)) return std::nullopt;
    if (i == 3) out.state = field.empty() ? '?' : field[0];
    if (i == 20) out.threads = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (!(rest >> out.start_ticks)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<uint64_t> ProcessStartTicks(int64_t pid, const std::string& proc_root) {
  const auto stat = ReadStat(pid, proc_root);
  if (!stat) return std::nullopt;
  return stat->start_ticks;
}

bool ProcessStillRuns(int64_t pid, uint64_t start_ticks, const std::string& proc_root) {
  const auto stat = ReadStat(pid, proc_root);
  return stat && stat->start_ticks == start_ticks && stat->state != 'Z' && stat->state != 'X';
}

std::optional<uint64_t> ProcessThreads(int64_t pid, const std::string& proc_root) {
  const auto stat = ReadStat(pid, proc_root);
  if (!stat) return std::nullopt;
  return stat->threads;
}

bool ProcessHasFileOpen(int64_t pid, uint64_t device, uint64_t inode, const std::string& proc_root) {
  std::error_code ec;
  const std::filesystem::path fds = proc_root + "/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // The link leads to the open file itself, whatever its name now.
    if (::stat(it->path().c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device &&
        static_cast<uint64_t>(st.st_ino) == inode) {
      return true;
    }
  }
  return false;
}

}  // namespace ombrel::platform
