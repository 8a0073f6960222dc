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

#include "platform/child_exec.h"
#include "platform/errno_error.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/process_state.h"

namespace ombrel::platform {

namespace {

using detail::ChildFailure;
using detail::ChildPlan;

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

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child's ends must not sit on 0, 1 or 2 (possible when this process has one of those
// closed), or dup2 in the child would overwrite a source before using it.
base::Error MoveAboveStdio(UniqueFd& fd) {
  if (fd.get() > 2) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return ErrnoError("dup", errno);
  fd.Reset(moved);
  return {};
}

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

base::Result<PipeEnds> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return base::Fail(ErrnoError("pipe", errno));
  PipeEnds p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (base::Error e = MoveAboveStdio(p.read)) return base::Fail(std::move(e));
  if (base::Error e = MoveAboveStdio(p.write)) return base::Fail(std::move(e));
  return p;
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
    if (m == StdioMode::kNull && !null_fd) {
      null_fd.Reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!null_fd) return base::Fail(ErrnoError("open /dev/null", errno));
      TRY(MoveAboveStdio(null_fd));
    }
  }
  ChildPlan plan;
  UniqueFd child_in, child_out, child_err;
  TRY(SetUpStream(spec.stdin_mode, true, null_fd, state->stdin_fd, child_in, plan.stdio[0]));
  TRY(SetUpStream(spec.stdout_mode, false, null_fd, state->stdout_fd, child_out, plan.stdio[1]));
  TRY(SetUpStream(spec.stderr_mode, false, null_fd, state->stderr_fd, child_err, plan.stdio[2]));
  PipeEnds error_pipe = TRY(MakePipe());

  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_dir = spec.working_dir ? working_dir.c_str() : nullptr;
  plan.report = error_pipe.write.get();
  plan.new_group = true;
  plan.fds = spec.fds.data();
  plan.fd_count = spec.fds.size();
  plan.end_with = spec.end_with_parent ? ::getpid() : 0;
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  plan.max_fd = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : (1 << 20);

  const pid_t pid = ::fork();
  if (pid < 0) return base::Fail(ErrnoError("fork", errno));
  if (pid == 0) detail::RunChild(plan);

  error_pipe.write.Reset();
  child_in.Reset();
  child_out.Reset();
  child_err.Reset();
  // The error pipe closes without data on a successful exec (it is close-on-exec).
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(error_pipe.read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int raw;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return base::Fail(ErrnoError(detail::ChildStepText(failure.step, plan), failure.err));
  }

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
