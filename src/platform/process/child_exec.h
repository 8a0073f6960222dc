// The one way this program forks a child and turns it into the program it starts, shared by both
// starters (process.h for children it manages, program_spawn.h for the rest). Everything is
// prepared before fork; between fork and exec the child makes async-signal-safe calls only,
// as this process has other threads. The child starts like a fresh program: default signal
// dispositions, an empty mask, and no descriptor of ours beyond the ones it is given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

struct ProgramUser;

namespace detail {

// The step that failed, reported with its errno through the error pipe.
enum class ChildStep : int { kSession, kProcessGroup, kEndWithParent, kRedirect, kDescriptors, kUser, kWorkingDir, kExec };

struct ChildFailure {
  ChildStep step;
  int err;
};

inline constexpr std::size_t kMaxGivenDescriptors = 16;

struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;  // null: ours
  int stdio[3] = {-1, -1, -1};        // descriptor to put in place of 0, 1, 2; -1 to inherit
  // (descriptor here, number in the program), placed after the standard streams.
  const std::pair<int, int>* fds = nullptr;
  std::size_t fd_count = 0;  // at most kMaxGivenDescriptors
  bool new_session = false;  // setsid; otherwise a process group of its own when new_group
  bool new_group = false;
  pid_t end_with = 0;  // the parent whose death ends the child (SIGKILL), or 0
  const ProgramUser* user = nullptr;
  int report = -1;  // the error pipe's write end (close-on-exec)
  int max_fd = 4096;  // for marking descriptors close-on-exec without close_range
};

[[noreturn]] void RunChild(const ChildPlan& plan);

// The one start of a child, for both starters: forks, turns the child into plan's program and
// waits for its report, which closes without data at a successful exec. Detached, a middle
// process leads a session of its own, forks the program and ends at once (reaped here), so the
// program is no child of ours. plan's report and max_fd are set here. A step the child failed
// is given in failure, the child already reaped; the caller words it.
struct ChildStarted {
  pid_t pid = -1;  // the program's (the middle process's, when detached)
  std::optional<ChildFailure> failure;
};
base::Result<ChildStarted> StartChild(ChildPlan& plan, bool detached);

// A descriptor for the child must not sit on 0, 1 or 2 (possible when this process has one of
// those closed), or putting the standard streams in place would overwrite it first.
base::Error MoveAboveStdio(UniqueFd& fd);
struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};
// Close-on-exec, both ends above the standard streams.
base::Result<PipeEnds> MakePipe();
// Read and write, close-on-exec, above the standard streams.
base::Result<UniqueFd> OpenDevNull();
// execve's form of strings, which must outlive the result.
std::vector<char*> CStrings(std::vector<std::string>& strings);
// The failed step in words, as "set process group" or "exec /bin/x".
std::string ChildStepText(ChildStep step, const ChildPlan& plan);

}  // namespace detail
}  // namespace ombrel::platform
