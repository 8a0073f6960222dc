// Child processes started from an argument vector, never through a shell.
//
// Each child leads its own process group; whatever it starts stays in that group unless it
// leaves it (setsid, setpgid), and Kill/KillTree signal the whole group. Because the child is
// not in the terminal's foreground group, one that reads an inherited terminal is stopped.
//
// Reaping uses waitpid on the child's own pid, so a process-wide SIGCHLD handler that reaps
// every child (or SIGCHLD set to SIG_IGN) breaks Wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::platform {

// Where one standard stream of the child goes.
enum class StdioMode {
  kInherit,  // our own stream
  kNull,     // /dev/null
  kPipe,     // stdin: fed from ProcessSpec::stdin_data, then closed; stdout/stderr: captured
};

// The child's environment: ours (or none), less `unset`, then with `set` applied.
struct ProcessEnvironment {
  bool inherit = true;
  std::vector<std::string> unset;
  std::map<std::string, std::string> set;
};

struct ProcessSpec {
  // argv[0] names the program. Without a '/', it is looked up in our own PATH (not the child's
  // environment), as execvp does, skipping relative entries; with one, it is taken as is
  // (relative to working_dir when that is given).
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> working_dir;
  ProcessEnvironment env;
  StdioMode stdin_mode = StdioMode::kInherit;
  std::string stdin_data;
  StdioMode stdout_mode = StdioMode::kInherit;
  StdioMode stderr_mode = StdioMode::kInherit;
  // Per captured stream; output beyond it is read and dropped so the child never blocks.
  std::size_t capture_limit = 16u << 20;
  // For standard error alone, when it needs a limit of its own.
  std::optional<std::size_t> stderr_capture_limit;
  // KillTree sends SIGTERM, and SIGKILL once this has passed (zero: SIGKILL at once).
  std::chrono::milliseconds kill_grace{2000};
  // When the child has exited, SIGKILL whatever is left of its group before reaping it, so
  // nothing it started outlives it (a helper that is meant to leave nothing behind).
  bool end_group_at_exit = false;
  // The child is sent SIGKILL by the kernel when this process dies, even by SIGKILL (a helper
  // that must not outlive the program). The kernel watches the thread that starts the child:
  // only for a child that thread waits for.
  bool end_with_parent = false;
  // (descriptor here, number in the child) beyond the standard three; nothing else of ours
  // reaches it.
  std::vector<std::pair<int, int>> fds;
};

struct ExitStatus {
  int exit_code = 0;  // meaningful when signal is 0
  int signal = 0;     // the signal that ended the process, or 0 when it exited
  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && exit_code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit code 3" or "signal TERM".
std::string ToString(const ExitStatus& s);

struct CapturedOutput {
  std::string data;
  bool truncated = false;  // the child wrote more than the capture limit
};

namespace detail {
struct ProcessState;
}

// Owns one child. Destroying (or assigning over) a Process whose child has not been reaped
// kills the child's whole group at once with SIGKILL and reaps it; a child already reaped is
// left alone, and so is anything it left running. Not thread-safe: one thread at a time; to
// interrupt a Wait from elsewhere, cancel its context.
class Process {
 public:
  Process();
  explicit Process(std::unique_ptr<detail::ProcessState> state);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // -1 for an empty (moved-from) Process.
  pid_t pid() const;
  // How the child ended, once reaped.
  std::optional<ExitStatus> status() const;

  // Waits for the child to end while feeding its stdin and draining its captured output. When
  // ctx is done first, gives ctx's error and leaves the child running.
  base::Result<ExitStatus> Wait(const base::Context& ctx);
  // As Wait, giving base::DeadlineExceeded() if the child is still running after timeout.
  base::Result<ExitStatus> WaitFor(std::chrono::nanoseconds timeout);

  // End the child's process group: Kill with SIGKILL at once, KillTree with SIGTERM first and
  // SIGKILL after the ProcessSpec's kill_grace. Both reap the child and give how it ended (its own
  // exit status if it ended before the signal).
  base::Result<ExitStatus> Kill();
  base::Result<ExitStatus> KillTree();

  // What a kPipe stream has delivered so far; all of it once the child has been reaped.
  const CapturedOutput& captured_stdout() const;
  const CapturedOutput& captured_stderr() const;

 private:
  std::unique_ptr<detail::ProcessState> state_;
};

// Starts the child. Failures up to and including exec (program not found or not executable,
// missing working folder) are reported here, not as an exit status.
base::Result<Process> StartProcess(const ProcessSpec& spec);

struct RunResult {
  ExitStatus status;
  bool timed_out = false;
  CapturedOutput captured_stdout;
  CapturedOutput captured_stderr;
};

inline constexpr std::chrono::nanoseconds kNoTimeout = std::chrono::nanoseconds::max();

// Starts spec and waits for it. When timeout passes first, ends the group with KillTree and
// reports timed_out; when ctx is done first, ends it the same way and gives ctx's error.
base::Result<RunResult> Run(const base::Context& ctx, const ProcessSpec& spec,
                            std::chrono::nanoseconds timeout = kNoTimeout);

}  // namespace ombrel::platform
