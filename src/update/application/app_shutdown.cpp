#include "update/application/app_shutdown.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/errors/barrier.h"
#include "base/concurrency/channel.h"
#include "base/text/trim.h"
#include "platform/proc/process_identity.h"
#include "platform/proc/process_scope.h"
#include "platform/process/program_spawn.h"
#include "update/durable/operation_lock.h"
#include "update/durable/path_rules.h"
#include "update/application/shutdown_socket.h"
#include "update/application/startup_health.h"

extern char** environ;

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

constexpr std::string_view kShutdownRequest = "shutdown\n";

Error Errno(std::string_view what) { return Error::Format("{}: {}", what, std::strerror(errno)); }

std::optional<ucred> PeerOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

Error KillProcess(const applicationProcess& p) {
  if (::syscall(SYS_pidfd_send_signal, p.handle.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    return Errno("kill");
  }
  return Error();
}

// The application started unattended: no arguments, its own folder, the null device for its
// streams, a session of its own, the restart's environment.
platform::ProgramSpawn ApplicationStart(const std::string& app_path, const std::vector<std::string>& environment,
                                        const std::vector<std::string>& extra_env) {
  platform::ProgramSpawn spec;
  spec.argv = {app_path};
  spec.env = buildOmbrelRestartEnvironment(environment, extra_env);
  spec.working_dir = PathDir(app_path);
  spec.null_stdio = true;
  spec.new_session = true;
  return spec;
}

base::Result<pid_t> SpawnApplication(const std::string& app_path, const std::vector<std::string>& extra_env) {
  std::vector<std::string> current;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) current.emplace_back(*e);
  return platform::SpawnProgram(ApplicationStart(app_path, current, extra_env));
}

Error ExitStatusError(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? Error() : Error::Format("exit status {}", WEXITSTATUS(status));
  }
  return Error::Format("signal: {}", strsignal(WTERMSIG(status)));
}

}  // namespace

std::string applicationShutdownEventName(std::string_view app_path) {
  return "Local\\" + updateOperationLockName(app_path, "shutdown");
}

// ---- the application's listener ----

struct ApplicationShutdownListener::Impl {
  std::unique_ptr<ShutdownSocketFile> listener;
  UniqueFd wake_read, wake_write;
  std::thread thread;
};

ApplicationShutdownListener::ApplicationShutdownListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApplicationShutdownListener::~ApplicationShutdownListener() {
  if (!impl_) return;
  (void)!::write(impl_->wake_write.get(), "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
}

base::Result<std::unique_ptr<ApplicationShutdownListener>> StartApplicationShutdownListener(
    std::string_view app_path, std::function<void()> on_request) {
  using Impl = ApplicationShutdownListener::Impl;
  auto impl = std::make_unique<Impl>();
  impl->listener = TRY(ShutdownSocketFile::Listen(app_path));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return base::Fail(Errno("pipe"));
  impl->wake_read.Reset(pipe_fds[0]);
  impl->wake_write.Reset(pipe_fds[1]);
  Impl* raw = impl.get();
  impl->thread = base::Thread("Update", [raw, on_request = std::move(on_request)] {
    const uid_t self = ::getuid();
    for (;;) {
      pollfd fds[2] = {{raw->listener->fd(), POLLIN, 0}, {raw->wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      UniqueFd conn(::accept4(raw->listener->fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      // Only this user's processes and root may close the application.
      const auto peer = PeerOf(conn.get());
      if (!peer || (peer->uid != self && peer->uid != 0)) continue;
      pollfd in{conn.get(), POLLIN, 0};
      char buf[16] = {};
      if (::poll(&in, 1, 1000) <= 0) continue;
      const ssize_t got = ::recv(conn.get(), buf, sizeof buf, 0);
      if (got == static_cast<ssize_t>(kShutdownRequest.size()) &&
          std::string_view(buf, static_cast<size_t>(got)) == kShutdownRequest) {
        on_request();
      }
    }
  });
  return std::unique_ptr<ApplicationShutdownListener>(new ApplicationShutdownListener(std::move(impl)));
}

// ---- the updater's side ----

bool isOmbrelApplicationExecutable(std::string_view name) {
  return PathBase(base::TrimmedASCII(name)) == HostPathRules().app_name;
}

base::Result<std::vector<applicationProcess>> matchingApplicationProcesses(std::string_view app_path,
                                                                         const platform::ProcessScope& scope) {
  std::vector<applicationProcess> out;
  const platform::ProcessInspector inspector;
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return base::Fail(Errno("snapshot processes"));
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const long pid = std::atol(e->d_name);
    if (pid == self) continue;
    auto image = inspector.ImagePath(pid);
    if (!image || !isOmbrelApplicationExecutable(*image)) continue;
    // Another user's copy of the same installation, or this user's of another session, is theirs.
    if (!platform::ProcessInScope(::dirfd(d), e->d_name, scope)) continue;
    // Bound to this process before its path is trusted, so a reused id cannot be terminated.
    auto handle = platform::OpenProcessHandle(pid);
    if (!handle) continue;
    auto again = inspector.ImagePath(pid);
    if (!again || !samePath(*again, app_path)) continue;
    out.push_back(applicationProcess{static_cast<uint32_t>(pid), std::move(*handle)});
  }
  ::closedir(d);
  return out;
}

Error ApplyRuntime::waitForPoll(const base::Context& ctx) const {
  return ctx.WaitFor(t_.poll) ? ctx.Err() : Error();
}

Error ApplyRuntime::waitForNonApplicationParent(const base::Context& ctx, const std::string& app_path,
                                                int64_t parent_pid) const {
  if (parent_pid <= 0 || parent_pid == ::getpid()) return Error();
  auto handle = platform::OpenProcessHandle(parent_pid);
  if (!handle) {
    if (!std::filesystem::exists("/proc/" + std::to_string(parent_pid))) return Error();
    return base::Wrapf(handle.error(), "open updater parent process {}", parent_pid);
  }
  auto image = platform::ProcessInspector().ImagePath(parent_pid);
  if (!image) {
    if (auto exited = platform::ProcessHasExited(*handle); exited && *exited) return Error();
    return base::Wrapf(image.error(), "inspect updater parent process {}", parent_pid);
  }
  if (samePath(*image, app_path)) return Error();  // asked to shut down next
  const auto deadline = std::chrono::steady_clock::now() + t_.parent_wait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{handle->get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 250);
    if (ready < 0 && errno != EINTR) return base::Wrapf(Errno("poll"), "wait for updater parent process {}", parent_pid);
    if (ready > 0) return Error();
    if (ctx.IsDone()) return ctx.Err();
  }
  return Error::Format("updater parent process {} did not exit within twenty seconds", parent_pid);
}

Error ApplyRuntime::requestApplicationShutdown(const std::string& app_path) const {
  auto connected = user_env_ ? connectApplicationShutdownSocket(app_path, platform::LookupIn(*user_env_))
                             : connectApplicationShutdownSocket(app_path);
  if (!connected) return base::Wrap(connected.error(), "open Ombrel shutdown event");
  const UniqueFd sock = std::move(*connected);
  bool asked = false;
  if (sock) {
    // Only the application itself is asked; a stranger holding the name is ignored.
    const auto peer = PeerOf(sock.get());
    auto image = peer ? platform::ProcessInspector().ImagePath(peer->pid) : base::Result<std::string>(base::Failf("no peer"));
    if (image && samePath(*image, app_path)) {
      if (::send(sock.get(), kShutdownRequest.data(), kShutdownRequest.size(), MSG_NOSIGNAL) < 0) {
        return base::Wrap(Errno("send"), "signal Ombrel shutdown event");
      }
      asked = true;
    }
  }
  if (asked) return Error();
  // No listener: the polite signal, in place of closing the windows.
  auto processes = TRY(matchingApplicationProcesses(app_path, scope_));
  for (const applicationProcess& p : processes) {
    (void)::syscall(SYS_pidfd_send_signal, p.handle.get(), SIGTERM, nullptr, 0);
  }
  return Error();
}

Error ApplyRuntime::WaitForAppExit(const base::Context& ctx, const std::string& app_path, int64_t parent_pid) const {
  TRY(waitForNonApplicationParent(ctx, app_path, parent_pid));
  TRY_WRAP(requestApplicationShutdown(app_path), "request normal Ombrel shutdown");
  auto deadline = std::chrono::steady_clock::now() + t_.normal_shutdown;
  std::vector<applicationProcess> left;
  for (;;) {
    left = TRY(matchingApplicationProcesses(app_path, scope_));
    if (left.empty()) return Error();
    if (std::chrono::steady_clock::now() >= deadline) break;
    left.clear();
    TRY(waitForPoll(ctx));
  }
  std::vector<Error> failures;
  for (const applicationProcess& p : left) {
    if (Error e = KillProcess(p)) failures.push_back(base::Wrapf(e, "terminate stale Ombrel process {}", p.pid));
  }
  left.clear();
  if (!failures.empty()) return base::Join(std::move(failures));
  deadline = std::chrono::steady_clock::now() + t_.after_termination;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return Error::New("Ombrel processes remained after termination");
    if (TRY(matchingApplicationProcesses(app_path, scope_)).empty()) return Error();
    TRY(waitForPoll(ctx));
  }
}

Error ApplyRuntime::RestartApp(const base::Context&, const std::string& app_path) const {
  const pid_t pid = TRY_WRAP(SpawnApplication(app_path, {}), "start Ombrel");
  // Nothing is awaited; the thread only reaps the child when it ends.
  base::Thread("Update", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Error();
}

Error ApplyRuntime::RestartAppAndWaitForHealth(const base::Context& ctx, const std::string& app_path,
                                               const std::string& marker_path, const std::string& version) const {
  const StartupHealthProbe probe = TRY(NewStartupHealthProbe(marker_path, version));
  const pid_t pid = TRY_WRAP(SpawnApplication(app_path, {std::string(kHealthPathVar) + "=" + probe.path,
                                                         std::string(kHealthTokenVar) + "=" + probe.token,
                                                         std::string(kHealthVersionVar) + "=" + probe.version}),
                             "start replacement Ombrel");
  auto exits = std::make_shared<base::Channel<Error>>(1);
  UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // The exit watcher outlives a successful wait: the application keeps running.
  base::Thread("Update", [pid, exits] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exits->TrySend(ExitStatusError(status));
  }).detach();
  Error health = waitForStartupHealth(ctx, probe, *exits, t_.health);
  if (!health) return Error();
  if (base::Is(health, ErrExitedBeforeStartupHealth())) return health;
  Error killed;
  if (handle && ::syscall(SYS_pidfd_send_signal, handle.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    killed = Errno("terminate replacement Ombrel");
  }
  Error stopped;
  if (!exits->ReceiveFor(t_.failed_health_stop)) {
    stopped = Error::New("replacement Ombrel did not stop after failed startup health");
  }
  return base::Join(std::move(health), std::move(killed), std::move(stopped));
}

std::vector<ApplicationCopy> runningApplicationCopies(const std::string& app_path) {
  std::vector<ApplicationCopy> copies;
  const platform::ProcessInspector inspector;
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return copies;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const long pid = std::atol(e->d_name);
    if (pid == self) continue;
    auto image = inspector.ImagePath(pid);
    if (!image || !samePath(*image, app_path)) continue;
    auto creds = inspector.Credentials(pid);
    auto env = inspector.Environment(pid);
    if (!creds || !env) continue;
    copies.push_back({pid, creds->effective_uid, std::move(*env)});
  }
  ::closedir(d);
  return copies;
}

Error stopEveryApplicationCopy(const base::Context& ctx, const std::string& app_path, ApplyRuntimeTimings timings) {
  // One round per distinct user and session; a copy that ends meanwhile is simply not found.
  std::vector<std::pair<platform::ProcessScope, std::vector<std::string>>> scopes;
  for (ApplicationCopy& copy : runningApplicationCopies(app_path)) {
    platform::ProcessScope scope = platform::ScopeOfEnvironment(copy.uid, copy.environment);
    const bool known = std::any_of(scopes.begin(), scopes.end(), [&](const auto& s) {
      return s.first.uid == scope.uid && s.first.runtime_dir == scope.runtime_dir && s.first.config_dir == scope.config_dir;
    });
    if (!known) scopes.emplace_back(std::move(scope), std::move(copy.environment));
  }
  for (auto& [scope, env] : scopes) TRY(ApplyRuntime(timings, scope, env).WaitForAppExit(ctx, app_path, 0));
  return Error();
}

}  // namespace ombrel::update
