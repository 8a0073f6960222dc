// The finish-launch broker: the installer's elevated child that starts the newly installed
// application as the desktop user (through the user's service manager where one runs, else a
// double fork into a session of its own with that user's ids, in the environment of the copy
// the installer closed), never as the installer's or its
// own child, and proves over a private pipe that the process that answers is that application:
// the same file, the desktop user, the installer's login session, not elevated, alive, before
// and after its 33-byte hello. Only then is the acknowledgement written.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/unique_fd.h"
#include "update/roles/command_line.h"
#include "update/roles/guard/package_guard.h"

namespace ombrel::update {

// Whom the application must run as: the desktop user of the installer's login session.
struct finishLaunchAuthority {
  uid_t uid = 0;
  std::optional<uint64_t> session;  // unset where the user's service manager starts it
};

struct finishLaunchIdentity {
  std::string Path;
  uid_t User = 0;
  uint64_t SessionID = 0;
  bool Elevated = false;
  bool Running = false;
};

base::Result<finishLaunchIdentity> finishLaunchIdentityFromHandle(const platform::UniqueFd& handle, int64_t pid);
base::Error validateFinishLaunchProcessIdentity(const finishLaunchIdentity& id, const std::string& expected_path,
                                                const finishLaunchAuthority& authority);

// The desktop user behind the installer: its login uid, else the user pkexec names for it.
base::Result<uid_t> finishLaunchDesktopUser(int64_t installer_pid);

// The environment of the user's copy that ran on the desktop before the install, as the
// installer handed it over; without one, what of the desktop this process knows.
std::vector<std::string> finishLaunchDesktopEnvironment();

// Starts app with args as the user in the desktop environment given, detached from the
// caller (StartApplicationAsUser); the authority it then runs under.
using DesktopLauncher = std::function<base::Result<finishLaunchAuthority>(
    uid_t user, uint64_t session, const std::string& app, const std::vector<std::string>& args,
    const std::vector<std::string>& desktop_environment)>;
base::Result<finishLaunchAuthority> launchAsDesktopUser(uid_t user, uint64_t session, const std::string& app,
                                                        const std::vector<std::string>& args,
                                                        const std::vector<std::string>& desktop_environment);

// The broker's side of the exchange on the connected pipe: the hello read and checked, the
// client's identity checked again (recheck), then the acknowledgement.
base::Error finishLaunchBrokerExchange(int connection, std::string_view token,
                                       const std::function<base::Error()>& recheck);

struct FinishLaunchDeps {
  PackageGuardDeps guard;  // its env, and the installer role check
  DesktopLauncher launch = launchAsDesktopUser;
  std::function<std::vector<std::string>()> desktop_environment = finishLaunchDesktopEnvironment;
  std::chrono::nanoseconds connect_limit = std::chrono::seconds(15);
  std::chrono::nanoseconds exchange_limit = std::chrono::seconds(10);
};

// The registered application, checked to be the signed application of the installer's version,
// and held open.
base::Result<std::pair<std::string, platform::UniqueFd>> validateFinishLaunchApplication(
    const std::string& app_path, std::string_view installer_version, const StandaloneEnv& env);

base::Error executeFinishLaunchWorker(const base::Context& ctx, const std::string& self, std::string_view version,
                                      const UpdaterCommand& cmd, const FinishLaunchDeps& deps);
int runFinishLaunchWorker(const base::Context& ctx, const std::string& self, std::string_view version,
                          std::ostream* err, const UpdaterCommand& cmd, const FinishLaunchDeps& deps);

}  // namespace ombrel::update
