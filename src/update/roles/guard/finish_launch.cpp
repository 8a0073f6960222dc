#include "update/roles/guard/finish_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "platform/process/process.h"
#include "platform/proc/process_identity.h"
#include "update/release/artifact_identity.h"
#include "update/application/user_start.h"
#include "update/roles/channel/finish_launch_protocol.h"
#include "update/durable/path_rules.h"
#include "update/roles/channel/secure_pipe.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

using base::Error;
namespace fs = std::filesystem;

constexpr uint32_t kUnsetLoginUid = 4294967295u;

std::string ReadProcText(int64_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<uid_t> ParseUid(std::string_view s) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return static_cast<uid_t>(v);
}

bool SameFile(const std::string& a, int fd) {
  struct stat x{}, y{};
  return ::stat(a.c_str(), &x) == 0 && ::fstat(fd, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name, home;
  bool known = false;
};

UserAccount LookUpUser(uid_t uid) {
  UserAccount a{uid, static_cast<gid_t>(uid), std::to_string(uid), "/", false};
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    a = {uid, pw.pw_gid, pw.pw_name, pw.pw_dir, true};
  }
  return a;
}

// The user's service manager starts the application in the user's own service tree.
base::Result<finishLaunchAuthority> LaunchThroughUserManager(const UserAccount& user, const std::string& app,
                                                             const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/systemd-run", "--user", "--machine=" + user.name + "@.host", "--quiet", "--collect",
               "--working-directory=" + PathDir(app), "--", app};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdin_mode = platform::StdioMode::kNull;
  spec.stdout_mode = spec.stderr_mode = platform::StdioMode::kPipe;
  auto run = platform::Run(base::Context::Background(), spec, std::chrono::seconds(15));
  if (!run) return base::Fail(base::Wrap(run.error(), "start Ombrel through the user's service manager"));
  if (!run->status.success()) {
    return base::Failf("start Ombrel through the user's service manager: {}: {}", platform::ToString(run->status),
                       run->captured_stderr.data);
  }
  // The service manager's processes carry no login session of their own.
  return finishLaunchAuthority{user.uid, std::nullopt};
}

// A double fork: the application is no child of ours, leads a session of its own and holds only
// the user's ids, in the desktop session its copy ran in.
base::Result<finishLaunchAuthority> LaunchDetached(const UserAccount& user, uint64_t session, const std::string& app,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& desktop_environment) {
  TRY_WRAP(StartApplicationAsUser(user.uid, desktop_environment, app, args), "start Ombrel as the desktop user");
  return finishLaunchAuthority{user.uid, session};
}

}  // namespace

base::Result<finishLaunchIdentity> finishLaunchIdentityFromHandle(const platform::UniqueFd& handle, int64_t pid) {
  static const platform::ProcessInspector processes;
  finishLaunchIdentity id;
  id.Path = TRY(processes.ImagePath(pid));
  const platform::ProcessCredentials c = TRY(processes.Credentials(pid));
  id.User = c.real_uid;
  id.SessionID = c.login_session;
  id.Elevated = c.elevated();
  id.Running = !TRY(platform::ProcessHasExited(handle));
  return id;
}

Error validateFinishLaunchProcessIdentity(const finishLaunchIdentity& id, const std::string& expected_path,
                                          const finishLaunchAuthority& authority) {
  if (expected_path.empty() || !samePath(id.Path, expected_path)) return Error::New("finish launch process path does not match");
  if (id.User != authority.uid) return Error::New("finish launch process user does not match");
  if (authority.session && id.SessionID != *authority.session) return Error::New("finish launch process session does not match");
  if (id.Elevated) return Error::New("finish launch process must not be elevated");
  if (!id.Running) return Error::New("finish launch process is no longer running");
  return Error();
}

base::Result<uid_t> finishLaunchDesktopUser(int64_t installer_pid) {
  std::string login = ReadProcText(installer_pid, "loginuid");
  while (!login.empty() && (login.back() == '\n' || login.back() == ' ')) login.pop_back();
  uid_t uid = ParseUid(login).value_or(kUnsetLoginUid);
  if (uid == kUnsetLoginUid || uid == 0) {
    // Started through pkexec, the installer's environment names the user who asked for it.
    const std::string env = ReadProcText(installer_pid, "environ");
    for (size_t at = 0; at < env.size();) {
      const size_t end = std::min(env.find('\0', at), env.size());
      const std::string_view entry(env.data() + at, end - at);
      if (entry.starts_with("PKEXEC_UID=")) uid = ParseUid(entry.substr(11)).value_or(kUnsetLoginUid);
      at = end + 1;
    }
  }
  if (uid == kUnsetLoginUid) return base::Failf("the desktop user of the installer session is unknown");
  if (uid == 0) return base::Failf("desktop user must not be elevated");
  return uid;
}

std::vector<std::string> finishLaunchDesktopEnvironment() {
  if (auto handed = readDesktopEnvironmentHandOff()) return std::move(*handed);
  // No copy ran before the install: what of the desktop this process still knows.
  std::vector<std::string> env;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "LANG"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

base::Result<finishLaunchAuthority> launchAsDesktopUser(uid_t uid, uint64_t session, const std::string& app,
                                                        const std::vector<std::string>& args,
                                                        const std::vector<std::string>& desktop_environment) {
  const UserAccount user = LookUpUser(uid);
  const bool manager = user.known && fs::exists("/run/user/" + std::to_string(uid) + "/systemd/private") &&
                       ::access("/usr/bin/systemd-run", X_OK) == 0;
  if (manager) return LaunchThroughUserManager(user, app, args);
  return LaunchDetached(user, session, app, args, desktop_environment);
}

Error finishLaunchBrokerExchange(int connection, std::string_view token, const std::function<Error()>& recheck) {
  std::string hello(kFinishLaunchHelloSize, '\0');
  if (!readFull(connection, hello.data(), hello.size())) return Error::New("read finish launch handshake");
  TRY(validateFinishLaunchHello(hello, token));
  TRY(recheck());
  if (!writeAll(connection, &kFinishLaunchAck, 1)) return Error::New("acknowledge finish launch application");
  return Error();
}

base::Result<std::pair<std::string, platform::UniqueFd>> validateFinishLaunchApplication(
    const std::string& app_path, std::string_view installer_version, const StandaloneEnv& env) {
  const RegisteredInstallPaths registered =
      TRY_WRAP(registeredInstallPathsAt(*env.registry, kRegistrationKey), "read registered Ombrel installation");
  TRY(validateCompleteRegisteredInstallPaths(registered.app, registered.updater));
  TRY(validateRegisteredApplicationPath(registered.app, env.locations));
  TRY(validateRegisteredUpdaterPath(registered.updater, env.locations));
  const std::string app = CleanPath(registered.app);
  if (!samePath(app_path, app)) {
    return base::Failf("finish launch application does not match the registered Ombrel application");
  }
  // Held open: the identity checks compare the started process's file with this one.
  platform::UniqueFd lock(::open(app.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock) return base::Failf("lock finish launch application: open {}: {}", app, std::strerror(errno));
  TRY_WRAP(env.trust->VerifySignature(app), "reject untrusted finish launch application");
  const std::string version = TRY(signedOmbrelFileVersion(app));
  if (version != installer_version) return base::Failf("finish launch application version does not match the installer");
  return std::pair{app, std::move(lock)};
}

Error executeFinishLaunchWorker(const base::Context& ctx, const std::string& self, std::string_view version,
                                const UpdaterCommand& cmd, const FinishLaunchDeps& deps) {
  const StandaloneEnv& env = *deps.guard.env;
  if (!env.elevated) return Error::New("finish launch broker requires elevation");
  TRY_WRAP(env.trust->VerifySignature(self), "reject untrusted finish launch broker");
  TRY(validateRunningUpdaterIdentity(self, version));
  const platform::UniqueFd installer = TRY_WRAP(openAndValidatePackageParent(cmd.CoordinatorPID, "install", deps.guard),
                                                "reject finish launch installer parent");
  const finishLaunchIdentity installer_id = TRY_WRAP(finishLaunchIdentityFromHandle(installer, cmd.CoordinatorPID),
                                                     "inspect finish launch installer parent");
  const std::string installer_version = TRY_WRAP(
      deps.guard.parent_role ? deps.guard.parent_role(installer_id.Path, "install")
                             : signedOmbrelInstallerVersion(installer_id.Path),
      "validate finish launch installer parent");
  auto [app, lock] = TRY(validateFinishLaunchApplication(cmd.Apply.AppPath, installer_version, env));
  const uid_t desktop = TRY(finishLaunchDesktopUser(cmd.CoordinatorPID));
  const std::string token = TRY(newFinishLaunchToken());
  const std::string pipe_name = finishLaunchPipeName(token);
  // In the desktop user's runtime folder, where the application will look for it.
  const UserAccount user = LookUpUser(desktop);
  const std::vector<std::string> desktop_env = deps.desktop_environment();
  const std::vector<std::string> runtime_env = userStartEnvironment(desktop, desktop_env);
  SecurePipeServer pipe =
      TRY_WRAP(createSecureLocalNamedPipe(pipe_name, finishLaunchPipeKey(token),
                                          UserSecurePipeFolder(desktop, user.gid, platform::LookupIn(runtime_env))),
               "create finish launch pipe");
  const std::vector<std::string> args = TRY(finishLaunchApplicationArgs(pipe_name, token, static_cast<uint32_t>(env.self_pid)));
  const finishLaunchAuthority authority = TRY(deps.launch(desktop, installer_id.SessionID, app, args, desktop_env));
  const uint32_t client = TRY_WRAP(connectSecureLocalNamedPipe(ctx, &pipe, deps.connect_limit),
                                   "wait for finish launch application");
  const platform::UniqueFd handle = TRY_WRAP(platform::OpenProcessHandle(client), "open finish launch application");
  const auto check = [&]() -> Error {
    const finishLaunchIdentity id =
        TRY_WRAP(finishLaunchIdentityFromHandle(handle, client), "inspect finish launch application");
    TRY(validateFinishLaunchProcessIdentity(id, app, authority));
    if (!SameFile("/proc/" + std::to_string(client) + "/exe", lock.get())) {
      return Error::New("finish launch process path does not match");
    }
    return Error();
  };
  TRY(check());
  return runBoundedFinishLaunchExchange(ctx, pipe.connection.get(), deps.exchange_limit, [&] {
    return finishLaunchBrokerExchange(pipe.connection.get(), token, [&]() -> Error {
      const auto id = finishLaunchIdentityFromHandle(handle, client);
      if (!id) return Error::New("revalidate finish launch application");
      TRY(validateFinishLaunchProcessIdentity(*id, app, authority));
      return Error();
    });
  });
}

int runFinishLaunchWorker(const base::Context& ctx, const std::string& self, std::string_view version,
                          std::ostream* err, const UpdaterCommand& cmd, const FinishLaunchDeps& deps) {
  const Error e = executeFinishLaunchWorker(ctx, self, version, cmd, deps);
  if (!e) return 0;
  if (err != nullptr) *err << "Ombrel Updater failed: " << e.Message() << "\n";
  return 1;
}

}  // namespace ombrel::update
