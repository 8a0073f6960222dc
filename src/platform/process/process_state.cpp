#include "platform/process/process_state.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/errno_error.h"

namespace ombrel::platform::detail {

namespace {

// Without a pidfd to poll, how often to look for the child's exit.
constexpr std::chrono::milliseconds kExitPollInterval{10};

// write() that reports EPIPE instead of raising SIGPIPE: SIGPIPE is blocked on this thread for
// the call, and one that the call itself raised is consumed before unblocking.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, size);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

int PollTimeoutMs(std::optional<ProcessState::TimePoint> deadline, bool have_pidfd) {
  long long ms = have_pidfd ? -1 : kExitPollInterval.count();
  if (deadline) {
    auto left = *deadline - std::chrono::steady_clock::now();
    // Rounded up, so the deadline has passed when poll returns on time-out.
    long long left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    left_ms = std::clamp<long long>(left_ms, 0, INT_MAX);
    ms = ms < 0 ? left_ms : std::min(ms, left_ms);
  }
  return static_cast<int>(ms);
}

}  // namespace

base::Error ProcessState::CheckExited() {
  if (exited) return {};
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ECHILD) reaped_elsewhere = true;
    return ErrnoError(fmt::format("wait for process {}", pid), errno);
  }
  if (info.si_pid == pid) exited = true;
  return {};
}

void ProcessState::WriteStdin() {
  while (stdin_written < stdin_data.size()) {
    ssize_t n = WriteWithoutSigpipe(stdin_fd.get(), stdin_data.data() + stdin_written,
                                    stdin_data.size() - stdin_written);
    if (n > 0) {
      stdin_written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    break;  // EPIPE and the like: the child does not want the rest
  }
  stdin_fd.Reset();
  std::string().swap(stdin_data);
}

bool ProcessState::ReadSome(UniqueFd& fd, CapturedOutput& into) {
  char buf[64 * 1024];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n <= 0) {
    fd.Reset();
    return false;
  }
  const std::size_t got = static_cast<std::size_t>(n);
  const std::size_t limit = &into == &err ? stderr_capture_limit : capture_limit;
  const std::size_t room = limit - std::min(limit, into.data.size());
  into.data.append(buf, std::min(got, room));
  if (got > room) into.truncated = true;
  return true;
}

base::Result<bool> ProcessState::Pump(int wake_fd, std::optional<TimePoint> deadline) {
  for (;;) {
    if (base::Error e = CheckExited()) return base::Fail(std::move(e));
    if (exited) return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;

    pollfd fds[5];
    nfds_t n = 0;
    auto add = [&](int fd, short events) {
      if (fd < 0) return -1;
      fds[n] = pollfd{fd, events, 0};
      return static_cast<int>(n++);
    };
    const int in_i = add(stdin_fd.get(), POLLOUT);
    const int out_i = add(stdout_fd.get(), POLLIN);
    const int err_i = add(stderr_fd.get(), POLLIN);
    add(pidfd.get(), POLLIN);
    const int wake_i = add(wake_fd, POLLIN);

    if (::poll(fds, n, PollTimeoutMs(deadline, pidfd.valid())) < 0) {
      if (errno == EINTR) continue;
      return base::Fail(ErrnoError("poll child pipes", errno));
    }
    auto ready = [&](int i) { return i >= 0 && fds[i].revents != 0; };
    if (ready(in_i)) WriteStdin();
    if (ready(out_i)) ReadSome(stdout_fd, out);
    if (ready(err_i)) ReadSome(stderr_fd, err);
    if (ready(wake_i)) return false;
  }
}

base::Result<ExitStatus> ProcessState::Reap() {
  if (status) return *status;
  // The child is a zombie here, so its group id cannot have been reused yet.
  if (end_group_at_exit) Signal(SIGKILL);
  int raw = 0;
  for (;;) {
    if (::waitpid(pid, &raw, 0) == pid) break;
    if (errno == EINTR) continue;
    if (errno == ECHILD) reaped_elsewhere = true;
    return base::Fail(ErrnoError(fmt::format("wait for process {}", pid), errno));
  }
  // Everything the child wrote is in the pipes now. Anything still holding them open (a
  // grandchild) is not waited for; draining stops at what is buffered, or when capture is full.
  for (auto [fd, into] : {std::pair{&stdout_fd, &out}, std::pair{&stderr_fd, &err}}) {
    while (fd->valid() && !into->truncated && ReadSome(*fd, *into)) {
    }
    fd->Reset();
  }
  stdin_fd.Reset();
  pidfd.Reset();
  status = WIFSIGNALED(raw) ? ExitStatus{0, WTERMSIG(raw)} : ExitStatus{WEXITSTATUS(raw), 0};
  return *status;
}

void ProcessState::Signal(int sig) {
  // Errors are ignored: ESRCH means the group is already empty, and EPERM only arises for
  // members that changed identity, which we cannot end anyway.
  ::kill(-pid, sig);
}

base::Result<ExitStatus> ProcessState::KillGroup(std::chrono::milliseconds grace) {
  if (status) return *status;
  if (reaped_elsewhere) return base::Failf("kill process {}: no longer our child", pid);
  if (grace.count() > 0) {
    Signal(SIGTERM);
    TRY(Pump(-1, std::chrono::steady_clock::now() + grace));
  }
  // Also sent when the child has exited, for group members that outlived or ignored SIGTERM.
  // Until it is reaped, the child's zombie keeps the group id from being reused.
  Signal(SIGKILL);
  TRY(Pump(-1, std::nullopt));
  return Reap();
}

}  // namespace ombrel::platform::detail
