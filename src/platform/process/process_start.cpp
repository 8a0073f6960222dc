// Starting a managed child: its streams, environment and error pipe are prepared here; the
// child becomes its program as every child of ours does (child_exec.h).
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/child_exec.h"
#include "platform/errno_error.h"
#include "platform/folders/folders.h"
#include "platform/process/process.h"
#include "platform/process/process_state.h"

namespace ombrel::platform {

namespace {

using detail::ChildPlan;
using detail::CStrings;
using detail::MakePipe;
using detail::PipeEnds;

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

base::Result<std::string> ResolveProgram(const std::string& name) {
  if (name.empty()) return base::Failf("empty program name");
  if (name.find('/') != std::string::npos) return name;
  // execvp's default when PATH is unset.
  std::string search = ProcessEnv("PATH").value_or("/bin:/usr/bin");
  for (std::size_t start = 0; start <= search.size();) {
    std::size_t end = std::min(search.find(':', start), search.size());
    std::string_view dir(search.data() + start, end - start);
    start = end + 1;
    // Relative entries would make the program depend on the current folder.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = fmt::format("{}/{}", dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return base::Failf("executable file not found in $PATH");
}

base::Result<std::vector<std::string>> BuildEnvironment(const ProcessEnvironment& spec) {
  std::map<std::string, std::string> vars;
  if (spec.inherit) {
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      std::size_t eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(kv.substr(0, eq), kv.substr(eq + 1));  // the first of duplicates, as getenv
    }
  }
  for (const std::string& name : spec.unset) vars.erase(name);
  for (const auto& [name, value] : spec.set) {
    if (name.empty() || name.find('=') != std::string::npos || HasNul(name) || HasNul(value)) {
      return base::Failf("invalid environment variable {:?}", name);
    }
    vars[name] = value;
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

base::Error SetNonBlocking(const UniqueFd& fd) {
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return ErrnoError("fcntl", errno);
  }
  return {};
}

// Sets up one standard stream: `ours` gets our end of a pipe, `theirs` what the child gets.
base::Error SetUpStream(StdioMode mode, bool is_input, const UniqueFd& null_fd, UniqueFd& ours,
                        UniqueFd& theirs, int& child_fd) {
  switch (mode) {
    case StdioMode::kInherit:
      child_fd = -1;
      return {};
    case StdioMode::kNull:
      child_fd = null_fd.get();
      return {};
    case StdioMode::kPipe: {
      base::Result<PipeEnds> p = MakePipe();
      if (!p) return p.error();
      ours = std::move(is_input ? p->write : p->read);
      theirs = std::move(is_input ? p->read : p->write);
      child_fd = theirs.get();
      return SetNonBlocking(ours);
    }
  }
  return {};
}

base::Result<Process> Start(const ProcessSpec& spec) {
  for (const std::string& a : spec.argv) {
    if (HasNul(a)) return base::Failf("argument contains a NUL byte");
  }
  if (spec.fds.size() > detail::kMaxGivenDescriptors) return base::Failf("too many descriptors for the program");
  std::string path = TRY(ResolveProgram(spec.argv[0]));
  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = TRY(BuildEnvironment(spec.env));
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);
  std::string working_dir = spec.working_dir ? spec.working_dir->string() : std::string();
  if (HasNul(working_dir)) return base::Failf("working folder contains a NUL byte");

  auto state = std::make_unique<detail::ProcessState>();
  state->capture_limit = spec.capture_limit;
  state->stderr_capture_limit = spec.stderr_capture_limit.value_or(spec.capture_limit);
  state->kill_grace = spec.kill_grace;
  state->end_group_at_exit = spec.end_group_at_exit;

  UniqueFd null_fd;
  for (StdioMode m : {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode}) {
    if (m == StdioMode::kNull && !null_fd) null_fd = TRY(detail::OpenDevNull());
  }
  ChildPlan plan;
  UniqueFd child_in, child_out, child_err;
  TRY(SetUpStream(spec.stdin_mode, true, null_fd, state->stdin_fd, child_in, plan.stdio[0]));
  TRY(SetUpStream(spec.stdout_mode, false, null_fd, state->stdout_fd, child_out, plan.stdio[1]));
  TRY(SetUpStream(spec.stderr_mode, false, null_fd, state->stderr_fd, child_err, plan.stdio[2]));

  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_dir = spec.working_dir ? working_dir.c_str() : nullptr;
  plan.new_group = true;
  plan.fds = spec.fds.data();
  plan.fd_count = spec.fds.size();
  plan.end_with = spec.end_with_parent ? ::getpid() : 0;
  const detail::ChildStarted started = TRY(detail::StartChild(plan, false));
  child_in.Reset();
  child_out.Reset();
  child_err.Reset();
  if (started.failure) {
    return base::Fail(ErrnoError(detail::ChildStepText(started.failure->step, plan), started.failure->err));
  }
  const pid_t pid = started.pid;

  state->pid = pid;
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++. Without a pidfd
  // (old kernels), Pump polls for the exit instead.
  state->pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (state->stdin_fd && spec.stdin_data.empty()) state->stdin_fd.Reset();
  state->stdin_data = spec.stdin_data;
  return Process(std::move(state));
}

}  // namespace

base::Result<Process> StartProcess(const ProcessSpec& spec) {
  if (spec.argv.empty()) return base::Failf("start process: empty argument vector");
  base::Result<Process> p = Start(spec);
  if (!p) return base::Fail(base::Wrapf(std::move(p).error(), "start process {:?}", spec.argv[0]));
  return p;
}

}  // namespace ombrel::platform
