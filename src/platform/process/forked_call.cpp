#include "platform/process/forked_call.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files/write_all.h"

namespace ombrel::platform {
namespace {

// The child's first byte: what the rest is.
constexpr char kText = 'T', kFailure = 'F';

[[noreturn]] void ChildMain(int out, const ForkedWork& work) {
  // Gone with the thread that waits for it, whatever ends that.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string answer;
  try {
    base::Result<std::string> r = work();
    answer = r ? std::string(1, kText) + *r : std::string(1, kFailure) + r.error().Message();
  } catch (...) {
    answer = std::string(1, kFailure) + "the work failed";
  }
  _exit(base::WriteAll(out, answer) == 0 ? 0 : 1);
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

base::Result<std::string> RunForked(const base::Context& ctx, std::mutex& lock, const ForkedWork& work,
                                    std::size_t limit) {
  if (ctx.IsDone()) return base::Fail(ctx.Err());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Failf("pipe: {}", std::strerror(errno));
  pid_t pid;
  {
    std::lock_guard lk(lock);
    pid = ::fork();
  }
  if (pid < 0) {
    const int saved = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return base::Failf("fork: {}", std::strerror(saved));
  }
  if (pid == 0) {
    ::close(fds[0]);
    ChildMain(fds[1], work);
  }
  ::close(fds[1]);
  std::string got;
  bool truncated = false, stopped = false;
  char buf[64 * 1024];
  for (;;) {
    if (ctx.IsDone()) {
      stopped = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Short waits: the context is asked between them.
    const int n = ::poll(&p, 1, 20);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    const ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (got.size() < limit + 1) got.append(buf, static_cast<size_t>(r));
    if (got.size() > limit + 1) truncated = true;
  }
  ::close(fds[0]);
  if (stopped) ::kill(pid, SIGKILL);
  const int status = Reap(pid);
  if (stopped) return base::Fail(ctx.Err());
  if (WIFSIGNALED(status)) return base::Failf("the worker process ended by signal {}", WTERMSIG(status));
  if (got.empty()) return base::Failf("the worker process gave no answer (exit code {})", WEXITSTATUS(status));
  if (truncated) return base::Failf("the worker process's answer is larger than {} bytes", limit);
  if (got[0] == kFailure) return base::Fail(base::Error::New(got.substr(1)));
  return got.substr(1);
}

}  // namespace ombrel::platform
