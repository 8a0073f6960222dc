#include "platform/process/child_exec.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/errno_error.h"
#include "platform/process/program_spawn.h"

namespace ombrel::platform {

void ResetSignalsBeforeExec() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);  // fails harmlessly for KILL, STOP and reserved signals
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace detail {
namespace {

[[noreturn]] void Fail(const ChildPlan& plan, ChildStep step) {
  ChildFailure f{step, errno};
  [[maybe_unused]] ssize_t n = ::write(plan.report, &f, sizeof f);
  ::_exit(127);
}

}  // namespace

void RunChild(const ChildPlan& plan) {
  if (plan.new_session) {
    if (::setsid() < 0) Fail(plan, ChildStep::kSession);
  } else if (plan.new_group && ::setpgid(0, 0) < 0) {
    Fail(plan, ChildStep::kProcessGroup);
  }
  if (plan.end_with != 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) Fail(plan, ChildStep::kEndWithParent);
    // The parent may have died before the request took effect.
    if (::getppid() != plan.end_with) ::_exit(127);
  }
  // An ignored SIGPIPE or a blocked signal of ours would otherwise survive exec.
  ResetSignalsBeforeExec();
  for (int i = 0; i < 3; ++i) {
    if (plan.stdio[i] >= 0 && ::dup2(plan.stdio[i], i) < 0) Fail(plan, ChildStep::kRedirect);
  }
  // Each given descriptor first moves above every target number, so no placement overwrites a
  // descriptor still to be placed.
  int high[kMaxGivenDescriptors];
  const std::size_t n = plan.fd_count < kMaxGivenDescriptors ? plan.fd_count : kMaxGivenDescriptors;
  for (std::size_t i = 0; i < n; ++i) {
    high[i] = ::fcntl(plan.fds[i].first, F_DUPFD_CLOEXEC, 64);
    if (high[i] < 0) Fail(plan, ChildStep::kDescriptors);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (::dup2(high[i], plan.fds[i].second) < 0) Fail(plan, ChildStep::kDescriptors);
  }
  // Descriptors this process opened without O_CLOEXEC must not reach the program.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < plan.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (plan.fds[i].second > 2 && ::fcntl(plan.fds[i].second, F_SETFD, 0) < 0) Fail(plan, ChildStep::kDescriptors);
  }
  if (plan.user != nullptr) {
    const ProgramUser& u = *plan.user;
    if (::setgroups(u.groups.size(), u.groups.data()) != 0 || ::setresgid(u.gid, u.gid, u.gid) != 0 ||
        ::setresuid(u.uid, u.uid, u.uid) != 0) {
      Fail(plan, ChildStep::kUser);
    }
  }
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) < 0) Fail(plan, ChildStep::kWorkingDir);
  ::execve(plan.path, plan.argv, plan.envp);
  Fail(plan, ChildStep::kExec);
}

base::Error MoveAboveStdio(UniqueFd& fd) {
  if (fd.get() > 2) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return ErrnoError("dup", errno);
  fd.Reset(moved);
  return {};
}

base::Result<PipeEnds> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return base::Fail(ErrnoError("pipe", errno));
  PipeEnds p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (base::Error e = MoveAboveStdio(p.read)) return base::Fail(std::move(e));
  if (base::Error e = MoveAboveStdio(p.write)) return base::Fail(std::move(e));
  return p;
}

base::Result<UniqueFd> OpenDevNull() {
  UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!fd) return base::Fail(ErrnoError("open /dev/null", errno));
  TRY(MoveAboveStdio(fd));
  return fd;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

namespace {

void Reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

base::Result<ChildStarted> StartChild(ChildPlan& plan, bool detached) {
  PipeEnds report = TRY(MakePipe());
  // The report's end must sit above every number a given descriptor takes in the child, or
  // placing that descriptor closes it and a failed start reads as a success.
  int floor = 3;
  for (std::size_t i = 0; i < plan.fd_count; ++i) floor = std::max(floor, plan.fds[i].second + 1);
  if (report.write.get() < floor) {
    UniqueFd moved(::fcntl(report.write.get(), F_DUPFD_CLOEXEC, floor));
    if (!moved) return base::Fail(ErrnoError("dup", errno));
    report.write = std::move(moved);
  }
  plan.report = report.write.get();
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  plan.max_fd = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : (1 << 20);
  const pid_t pid = ::fork();
  if (pid < 0) return base::Fail(ErrnoError("fork", errno));
  if (pid == 0) {
    if (detached) {
      if (::setsid() < 0) Fail(plan, ChildStep::kSession);
      const pid_t program = ::fork();
      if (program < 0) Fail(plan, ChildStep::kSession);
      if (program > 0) ::_exit(0);
      // The middle process leads the session already.
      plan.new_session = false;
    }
    RunChild(plan);
  }
  report.write.Reset();
  if (detached) Reap(pid);
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report.read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ChildStarted started{pid, std::nullopt};
  if (got == static_cast<ssize_t>(sizeof failure)) {
    if (!detached) Reap(pid);
    started.failure = failure;
  }
  return started;
}

std::string ChildStepText(ChildStep step, const ChildPlan& plan) {
  switch (step) {
    case ChildStep::kSession:
      return "start a session";
    case ChildStep::kProcessGroup:
      return "set process group";
    case ChildStep::kEndWithParent:
      return "tie to parent";
    case ChildStep::kRedirect:
      return "redirect standard streams";
    case ChildStep::kDescriptors:
      return "place descriptors";
    case ChildStep::kUser:
      return "take the user's ids";
    case ChildStep::kWorkingDir:
      return fmt::format("change to folder {}", plan.working_dir);
    case ChildStep::kExec:
      return fmt::format("exec {}", plan.path);
  }
  return "start";
}

}  // namespace detail
}  // namespace ombrel::platform
