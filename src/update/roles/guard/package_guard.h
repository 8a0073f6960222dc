// The package guard: the release installer's (or uninstaller's) elevated child that proves who
// started it, stops the application, holds the update locks, recovers an interrupted
// transaction (or clears the updater's state before an uninstall), reports ready beside itself
// and stays until the installer ends. On failure it leaves "updater-package-result.json" (the
// error code) and "updater-package-error.txt" (one line) for the installer.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/unique_fd.h"
#include "update/roles/command_line.h"
#include "update/roles/standalone.h"

namespace ombrel::update {

inline constexpr std::string_view kPackageResultName = "updater-package-result.json";
inline constexpr std::string_view kPackageErrorName = "updater-package-error.txt";

// A guard failure with the code its result file reports, given by the step that failed; its
// text is the cause's.
class PackageGuardFailure final : public base::ErrorDetail {
 public:
  PackageGuardFailure(std::string code, base::Error cause) : code_(std::move(code)), cause_(std::move(cause)) {}
  const std::string& code() const { return code_; }
  std::string Message() const override { return cause_.Message(); }
  std::vector<base::Error> Causes() const override { return {cause_}; }

 private:
  std::string code_;
  base::Error cause_;
};
// The failure with that code, unless a step nearer its cause gave it one already.
base::Error withPackageGuardCode(base::Error failure, std::string_view code);

// The code of the failure ("lock_held" for the update-in-progress error wherever it is wrapped,
// "package_guard_failed" for a failure no step gave a code).
std::string packageGuardErrorCode(const base::Error& failure);
// The code, then ": " and the message without "$", its white space collapsed, cut to 180 bytes.
std::string packageGuardErrorDetail(const base::Error& failure);
base::Error writePackageGuardResult(const std::string& result_path, const std::string& guard_path,
                                    const base::Error& failure);
base::Error validatePackageGuardControlPaths(const std::string& guard_path, const UpdaterCommand& cmd);
base::Error validatePackageRegistration(std::string_view operation, std::string_view canonical_app,
                                        std::string_view registered_app, std::string_view registered_updater,
                                        const InstallLocations& at);

// What the guard reaches besides the updater's environment; tests shorten the waits.
struct PackageGuardDeps {
  const StandaloneEnv* env = nullptr;
  std::chrono::nanoseconds lock_wait = std::chrono::seconds(15);
  std::chrono::nanoseconds wait_slice = std::chrono::milliseconds(250);
  // The signed installer's (or uninstaller's) version; the release checks by default.
  std::function<base::Result<std::string>(const std::string& path, std::string_view operation)> parent_role;
  // Closes the application before the package changes (the application-exit procedure).
  std::function<base::Error(const base::Context&, const std::string& app_path)> stop_application;
};

// The package parent: the guard's own parent, the installer of the operation, signed, elevated,
// of the guard's user and session, alive. Its handle.
base::Result<platform::UniqueFd> openAndValidatePackageParent(int64_t coordinator_pid, std::string_view operation,
                                                              const PackageGuardDeps& deps);
// Whether a process other than this one runs the executable at path.
base::Result<bool> hasRunningExecutable(const std::string& path);
base::Error waitForPackageProcess(const base::Context& ctx, const platform::UniqueFd& handle,
                                  std::chrono::nanoseconds slice);

base::Error executePackageGuard(const base::Context& ctx, const std::string& guard_path, std::string_view version,
                                const UpdaterCommand& cmd, const PackageGuardDeps& deps);
int runPackageGuardWorker(const base::Context& ctx, const std::string& guard_path, std::string_view version,
                          std::ostream& err, const UpdaterCommand& cmd, const PackageGuardDeps& deps);

}  // namespace ombrel::update
