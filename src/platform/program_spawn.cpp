#include "platform/program_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_exec.h"

namespace ombrel::platform {
namespace {

base::Error Errno(std::string_view what, int e) { return base::Error::Format("{}: {}", what, std::strerror(e)); }

// Forks (once, or twice for a detached start) and reports the child's failure before exec.
base::Result<pid_t> Start(const ProgramSpawn& spec, bool detached) {
  if (spec.argv.empty()) return base::Fail(base::Error::New("no program to start"));
  if (spec.fds.size() > detail::kMaxGivenDescriptors) return base::Fail(base::Error::New("too many descriptors for the program"));
  std::vector<std::string> argv_text = spec.argv, env_text = spec.env;
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  detail::ChildPlan p;
  p.path = argv[0];
  p.argv = argv.data();
  p.envp = envp.data();
  p.working_dir = spec.working_dir.empty() ? nullptr : spec.working_dir.c_str();
  p.fds = spec.fds.data();
  p.fd_count = spec.fds.size();
  // The detached program's middle process leads the session already.
  p.new_session = spec.new_session && !detached;
  p.user = spec.user ? &*spec.user : nullptr;
  int null_fd = -1;
  if (spec.null_stdio) {
    if ((null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) return base::Fail(Errno("open /dev/null", errno));
    p.stdio[0] = p.stdio[1] = p.stdio[2] = null_fd;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    if (null_fd >= 0) ::close(null_fd);
    return base::Fail(Errno("pipe", e));
  }
  p.report = report[1];
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (detached) {
      // The middle process leads the new session and ends at once; the program is its child.
      detail::ChildFailure f{detail::ChildStep::kSession, 0};
      if (::setsid() < 0) {
        f.err = errno;
        [[maybe_unused]] ssize_t n = ::write(p.report, &f, sizeof f);
        ::_exit(127);
      }
      const pid_t grandchild = ::fork();
      if (grandchild < 0) {
        f.err = errno;
        [[maybe_unused]] ssize_t n = ::write(p.report, &f, sizeof f);
        ::_exit(127);
      }
      if (grandchild > 0) ::_exit(0);
    }
    detail::RunChild(p);
  }
  const int fork_errno = errno;
  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) {
    ::close(report[0]);
    return base::Fail(Errno("fork", fork_errno));
  }
  if (detached) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  detail::ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The pipe closes without data on a successful exec.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    if (!detached) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return base::Fail(Errno(spec.argv[0], failure.err));
  }
  return pid;
}

}  // namespace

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
