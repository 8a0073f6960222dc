#include "platform/program_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrel::platform {
namespace {

// Everything the child needs, prepared before fork.
struct Plan {
  std::vector<char*> argv, envp;
  const ProgramSpawn* spec = nullptr;
  int null_fd = -1;
  int report = -1;  // the error pipe's write end (close-on-exec)
};

[[noreturn]] void Fail(const Plan& p) {
  const int e = errno;
  [[maybe_unused]] ssize_t n = ::write(p.report, &e, sizeof e);
  ::_exit(127);
}

[[noreturn]] void RunChild(const Plan& p) {
  const ProgramSpawn& s = *p.spec;
  if (s.new_session && ::setsid() < 0) Fail(p);
  ResetSignalsBeforeExec();
  if (p.null_fd >= 0) {
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(p.null_fd, fd) < 0) Fail(p);
    }
  }
  // Each given descriptor first moves above every target number, so no placement overwrites a
  // descriptor still to be placed.
  int high[16];
  const size_t n = s.fds.size() < 16 ? s.fds.size() : 16;
  for (size_t i = 0; i < n; ++i) {
    high[i] = ::fcntl(s.fds[i].first, F_DUPFD_CLOEXEC, 64);
    if (high[i] < 0) Fail(p);
  }
  for (size_t i = 0; i < n; ++i) {
    if (::dup2(high[i], s.fds[i].second) < 0) Fail(p);
  }
  // Nothing else of ours reaches the program.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  for (size_t i = 0; i < n; ++i) {
    if (s.fds[i].second > 2 && ::fcntl(s.fds[i].second, F_SETFD, 0) < 0) Fail(p);
  }
  if (s.user) {
    const ProgramUser& u = *s.user;
    if (::setgroups(u.groups.size(), u.groups.data()) != 0 || ::setresgid(u.gid, u.gid, u.gid) != 0 ||
        ::setresuid(u.uid, u.uid, u.uid) != 0) {
      Fail(p);
    }
  }
  if (!s.working_dir.empty() && ::chdir(s.working_dir.c_str()) != 0) Fail(p);
  ::execve(p.argv[0], p.argv.data(), p.envp.data());
  Fail(p);
}

base::Error Errno(std::string_view what, int e) { return base::Error::Format("{}: {}", what, std::strerror(e)); }

// Forks (once, or twice for a detached start) and reports the child's failure before exec.
base::Result<pid_t> Start(const ProgramSpawn& spec, bool detached) {
  if (spec.argv.empty()) return base::Fail(base::Error::New("no program to start"));
  if (spec.fds.size() > 16) return base::Fail(base::Error::New("too many descriptors for the program"));
  std::vector<std::string> argv_text = spec.argv, env_text = spec.env;
  Plan p;
  p.spec = &spec;
  for (std::string& a : argv_text) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (std::string& e : env_text) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  if (spec.null_stdio && (p.null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) {
    return base::Fail(Errno("open /dev/null", errno));
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    if (p.null_fd >= 0) ::close(p.null_fd);
    return base::Fail(Errno("pipe", e));
  }
  p.report = report[1];
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (detached) {
      // The middle process leads the new session and ends at once; the program is its child.
      if (::setsid() < 0) Fail(p);
      const pid_t grandchild = ::fork();
      if (grandchild < 0) Fail(p);
      if (grandchild > 0) ::_exit(0);
    }
    RunChild(p);
  }
  const int fork_errno = errno;
  ::close(report[1]);
  if (p.null_fd >= 0) ::close(p.null_fd);
  if (pid < 0) {
    ::close(report[0]);
    return base::Fail(Errno("fork", fork_errno));
  }
  if (detached) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  int e = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The pipe closes without data on a successful exec.
  if (got == static_cast<ssize_t>(sizeof e)) {
    if (!detached) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return base::Fail(Errno(spec.argv[0], e));
  }
  return pid;
}

}  // namespace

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

ProgramUser ProgramUserFor(uid_t uid) {
  ProgramUser u{uid, static_cast<gid_t>(uid), {}};
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return u;
  u.gid = pw.pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(size_t(count));
  u.groups = std::move(groups);
  return u;
}

base::Result<pid_t> SpawnProgram(const ProgramSpawn& spec) { return Start(spec, false); }

base::Error SpawnDetachedProgram(const ProgramSpawn& spec) {
  auto started = Start(spec, true);
  return started ? base::Error() : started.error();
}

}  // namespace ombrel::platform
