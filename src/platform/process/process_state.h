// Internal to the process files: what a Process owns, and the I/O loop that serves it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/errors/error.h"
#include "platform/process/process.h"
#include "platform/unique_fd.h"

namespace ombrel::platform::detail {

struct ProcessState {
  using TimePoint = std::chrono::steady_clock::time_point;

  pid_t pid = -1;
  UniqueFd pidfd;  // readable once the child has exited; absent on kernels without pidfd
  UniqueFd stdin_fd;
  std::string stdin_data;
  std::size_t stdin_written = 0;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
  CapturedOutput out;
  CapturedOutput err;
  std::size_t capture_limit = 0;
  std::size_t stderr_capture_limit = 0;
  std::chrono::milliseconds kill_grace{0};
  bool end_group_at_exit = false;
  bool exited = false;              // the child is a zombie, not yet reaped
  bool reaped_elsewhere = false;    // waitpid says it is not our child any more
  std::optional<ExitStatus> status;  // set once reaped

  // Feeds stdin and drains output until the child has exited (true), or until wake_fd becomes
  // readable or the deadline passes (false). Does not reap.
  base::Result<bool> Pump(int wake_fd, std::optional<TimePoint> deadline);
  // Reaps an exited child and collects the output still buffered in its pipes.
  base::Result<ExitStatus> Reap();
  // Ends the process group: SIGTERM and up to `grace` for the child to exit, then SIGKILL.
  base::Result<ExitStatus> KillGroup(std::chrono::milliseconds grace);

 private:
  base::Error CheckExited();
  void WriteStdin();
  // One read; false at end of stream or once nothing more is available.
  bool ReadSome(UniqueFd& fd, CapturedOutput& into);
  void Signal(int sig);
};

}  // namespace ombrel::platform::detail
