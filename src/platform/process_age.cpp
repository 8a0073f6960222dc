#include "platform/process_age.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ombrel::platform {

std::optional<uint64_t> ProcessStartTicks(int64_t pid, const std::string& proc_root) {
  std::ifstream in(proc_root + "/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields after it count from its end.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i < 22; ++i) {  // the state is field 3, the start time field 22
    if (!(rest >> field)) return std::nullopt;
  }
  uint64_t ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  return ticks;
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
