// The running processes from /proc: each one's executable name and path, parent, processor
// time and resident memory. A program run by Wine or Proton is reported by the Windows
// executable it runs ("game.exe" and its path as Wine sees it), not by the loader; a command
// line that merely names a ".exe" is no Windows program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/errors/error.h"
#include "platform/proc/process_scope.h"

namespace ombrel::platform {

struct ProcessEntry {
  int64_t pid = 0;
  int64_t ppid = 0;
  char state = '?';  // as /proc reports it ("R", "S", "Z"…)
  std::string name;  // the executable's file name
  std::string path;  // its full path; empty when it cannot be read (another user's process)
  uint64_t cpu_time_100ns = 0;
  uint64_t memory_bytes = 0;  // resident set
};

// Every process; a process that ends while it is read is left out.
base::Result<std::vector<ProcessEntry>> ListProcesses(const std::string& proc_root = "/proc");
// Every process's executable name and path alone, from two files of each process rather than
// four (the window monitor lists them every poll); the same names and paths as ListProcesses.
struct ProcessExecutableEntry {
  int64_t pid = 0;
  std::string name;
  std::string path;
};
// What a listing keeps between polls of every process: whether each process is in scope, so
// that its environment (the dearest file of all to read: another process's memory) is read
// again only when the process's folder changed (a reused process number gets a new folder) or
// its program did (an exec: its exe link, and for a process in scope its command line too, which
// the listing reads anyway). One per caller, for one scope; not thread-safe.
class ProcessScopeCache {
 public:
  struct Entry {
    ino_t folder_ino = 0;
    int64_t folder_ctime_ns = 0;
    std::string exe;
    std::string cmdline;
    bool in_scope = false;
    uint64_t poll = 0;     // the last poll that saw it
    bool settled = true;   // false: judged mid-exec, judged again at the next poll
  };
  std::unordered_map<int64_t, Entry> entries;
  uint64_t poll = 0;
};
// With a scope, only the processes in it (process_scope.h), and no kernel threads; with a cache
// too, a process seen before in the same folder and running the same program keeps its verdict.
base::Result<std::vector<ProcessExecutableEntry>> ListProcessExecutables(
    const std::string& proc_root = "/proc", const ProcessScope* scope = nullptr,
    ProcessScopeCache* cache = nullptr);
// One process; nullopt when it does not exist (any more).
std::optional<ProcessEntry> ReadProcess(int64_t pid, const std::string& proc_root = "/proc");

// The executable name and path of a process from its exe link and command line.
struct ProcessExecutable {
  std::string name;
  std::string path;
};
ProcessExecutable ExecutableOf(const std::string& exe_link, const std::string& cmdline,
                               const std::string& comm);

// Logical processors this process may run on.
int LogicalProcessors();

}  // namespace ombrel::platform
