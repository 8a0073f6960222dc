#include "platform/process/program_spawn.h"

#include <grp.h>
#include <pwd.h>

#include "platform/process/child_exec.h"
#include "platform/errno_error.h"

namespace ombrel::platform {
namespace {

// Reports the child's failure before exec; a detached start forks twice (child_exec.h).
base::Result<pid_t> Start(const ProgramSpawn& spec, bool detached) {
  if (spec.argv.empty()) return base::Fail(base::Error::New("no program to start"));
  if (spec.fds.size() > detail::kMaxGivenDescriptors) return base::Fail(base::Error::New("too many descriptors for the program"));
  std::vector<std::string> argv_text = spec.argv, env_text = spec.env;
  std::vector<char*> argv = detail::CStrings(argv_text), envp = detail::CStrings(env_text);
  detail::ChildPlan p;
  p.path = argv[0];
  p.argv = argv.data();
  p.envp = envp.data();
  p.working_dir = spec.working_dir.empty() ? nullptr : spec.working_dir.c_str();
  p.fds = spec.fds.data();
  p.fd_count = spec.fds.size();
  p.new_session = spec.new_session;
  p.user = spec.user ? &*spec.user : nullptr;
  UniqueFd null_fd;
  if (spec.null_stdio) {
    null_fd = TRY(detail::OpenDevNull());
    p.stdio[0] = p.stdio[1] = p.stdio[2] = null_fd.get();
  }
  const detail::ChildStarted started = TRY(detail::StartChild(p, detached));
  if (started.failure) return base::Fail(ErrnoError(spec.argv[0], started.failure->err));
  return started.pid;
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
