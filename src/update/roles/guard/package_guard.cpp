#include "update/roles/guard/package_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>

#include "base/files/write_all.h"
#include "update/application/app_shutdown.h"
#include "update/release/artifact_identity.h"
#include "update/durable/durable_files.h"
#include "update/installer/staged_program.h"
#include "update/durable/helper_files.h"
#include "update/transaction/journal_cleanup.h"
#include "update/durable/operation_lock.h"
#include "update/durable/path_rules.h"
#include "update/release/policy_artifact_checks.h"
#include "update/durable/state_dirs.h"
#include "update/transaction/transaction_engine.h"
#include "update/transaction/transaction_journal.h"
#include "update/roles/worker/uninstall_cleanup.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

using base::Error;
namespace fs = std::filesystem;

// Removes a stale control file of the current run; anything but a regular file is refused.
Error RemoveStaleControlFile(const std::string& path, std::string_view not_regular) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return Error::Format("inspect {}: {}", path, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Error::New(std::string(not_regular));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error::Format("remove {}: {}", path, std::strerror(errno));
  }
  return Error();
}

// The error line: never through a link planted at its name, never into a file someone else made.
Error WriteErrorLine(const std::string& path, const std::string& line) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error::Format("remove package error file: {}", std::strerror(errno));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Error::Format("create package error file: {}", std::strerror(errno));
  const std::string text = line + "\n";
  const int e = base::WriteAll(fd, text);
  ::close(fd);
  if (e) return Error::Format("write package error file: {}", std::strerror(e));
  return Error();
}

Error ValidateManagedContext(std::string_view operation, int64_t parent_pid, const std::string& app_path,
                             const PackageGuardDeps& deps, bool* managed) {
  *managed = false;
  const StandaloneEnv& env = *deps.env;
  if (operation != "install") return Error();
  auto worker_pid = parentProcessID(*env.processes, parent_pid);
  if (!worker_pid || *worker_pid <= 0) return Error();
  auto handle = platform::OpenProcessHandle(*worker_pid);
  if (!handle) return Error();
  auto image = env.processes->ImagePath(*worker_pid);
  if (!image || PathBase(*image) != HostPathRules().updater_name) return Error();
  // From here the installer's parent is an updater: every failure refuses.
  TRY(withPackageGuardCode(base::Wrap(env.trust->VerifySignature(*image), "reject untrusted managed updater worker"),
                           "signature_failed"));
  TRY(withPackageGuardCode(env.trust->VerifyUpdaterIdentity(*image), "updater_identity"));
  TRY_WRAP(validateElevatedPackageContext(*handle, *worker_pid, processCheckDeps(env)),
           "validate managed updater worker");
  TRY(requireLivePackageProcess(*handle, "managed updater worker"));
  TRY_WRAP(ensureMachineUpdaterStateDirectory(env.locations), "validate protected managed updater state");
  auto journal = TRY_WRAP(ReadTransactionJournal(TransactionJournalPath(env.locations), env.locations),
                          "read managed update transaction");
  if (!journal || journal->Phase != kPhaseBackedUp) {
    return Error::New("managed package guard requires an active backed-up transaction");
  }
  if (!samePath(journal->AppPath, app_path)) return Error::New("managed package transaction targets another application");
  if (!samePath(journal->UpdaterPath, canonicalUpdaterPath(env.locations))) {
    return Error::New("managed package transaction targets another updater");
  }
  const RegisteredInstallPaths registered =
      TRY_WRAP(registeredInstallPathsAt(*env.registry, kRegistrationKey), "read registered managed installation");
  TRY(validatePackageRegistration("install", app_path, registered.app, registered.updater, env.locations));
  *managed = true;
  return Error();
}

base::Result<std::string> DefaultParentRole(const std::string& path, std::string_view operation) {
  if (operation == "install") return signedOmbrelInstallerVersion(path);
  return signedOmbrelUninstallerVersion(path);
}

}  // namespace

Error withPackageGuardCode(Error failure, std::string_view code) {
  if (!failure || base::As<PackageGuardFailure>(failure)) return failure;
  return Error(std::make_shared<PackageGuardFailure>(std::string(code), std::move(failure)));
}

std::string packageGuardErrorCode(const Error& failure) {
  if (base::Is(failure, errUpdateInProgress())) return "lock_held";
  if (const auto* coded = base::As<PackageGuardFailure>(failure)) return coded->code();
  return "package_guard_failed";
}

std::string packageGuardErrorDetail(const Error& failure) {
  const std::string code = packageGuardErrorCode(failure);
  std::string cleaned;
  bool space = false;
  for (char c : failure.Message()) {
    if (c == '$') continue;
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !cleaned.empty()) cleaned += ' ';
    space = false;
    cleaned += c;
  }
  if (cleaned.empty()) return code;
  return code + ": " + cleaned.substr(0, 180);
}

Error writePackageGuardResult(const std::string& result_path, const std::string& guard_path, const Error& failure) {
  if (PathBase(result_path) != kPackageResultName || !samePath(PathDir(result_path), PathDir(guard_path))) {
    return Error::New("package result path is invalid");
  }
  const std::string dir = PathDir(result_path);
  TRY(rejectReparsePathComponents(dir));
  TRY(RemoveStaleControlFile(result_path, "package result path is not a regular file"));
  nlohmann::json result = {{"success", false}};
  const std::string code = packageGuardErrorCode(failure);
  if (!code.empty()) result["errorCode"] = code;
  TRY(writeJSONAtomic(result_path, result));
  return WriteErrorLine((fs::path(dir) / std::string(kPackageErrorName)).string(), packageGuardErrorDetail(failure));
}

Error validatePackageGuardControlPaths(const std::string& guard_path, const UpdaterCommand& cmd) {
  if (PathBase(cmd.ReadyPath) != kHelperReadyName) {
    return Error::Format("package readiness file must be named {}", PathBase(cmd.ReadyPath));
  }
  if (PathBase(cmd.ResultPath) != kPackageResultName) {
    return Error::Format("package result file must be named {}", PathBase(cmd.ResultPath));
  }
  const std::string dir = PathDir(guard_path);
  if (!samePath(PathDir(cmd.ReadyPath), dir) || !samePath(PathDir(cmd.ResultPath), dir)) {
    return Error::New("package control files must be beside the updater helper");
  }
  TRY(rejectReparsePathComponents(dir));
  for (const std::string* p : {&cmd.ReadyPath, &cmd.ResultPath}) {
    TRY(RemoveStaleControlFile(*p, "package control path is not a regular file: " + *p));
  }
  return Error();
}

Error validatePackageRegistration(std::string_view operation, std::string_view canonical_app,
                                  std::string_view registered_app, std::string_view registered_updater,
                                  const InstallLocations& at) {
  if (operation == "install") {
    if (registered_app.empty() != registered_updater.empty()) {
      return Error::New("existing Ombrel package registration is incomplete");
    }
    if (registered_app.empty()) return Error();
  } else if (operation == "uninstall") {
    if (registered_app.empty() || registered_updater.empty()) {
      return Error::New("Ombrel package registration is missing or incomplete");
    }
  } else {
    return Error::New("unsupported package operation");
  }
  if (!samePath(registered_app, canonical_app)) {
    return Error::New("registered Ombrel application is outside Ombrel's default folder");
  }
  TRY(validateRegisteredApplicationPath(registered_app, at));
  return validateRegisteredUpdaterPath(registered_updater, at);
}

namespace {

base::Result<platform::UniqueFd> OpenAndValidatePackageParent(int64_t coordinator_pid, std::string_view operation,
                                                              const PackageGuardDeps& deps) {
  const StandaloneEnv& env = *deps.env;
  const int64_t parent = TRY_WRAP(parentProcessID(*env.processes, env.self_pid), "identify package parent process");
  if (parent == 0 || parent != coordinator_pid) {
    return base::Fail(base::Wrap(Error::New("coordinator pid does not match the updater parent process"),
                                 "package parent does not match the running updater"));
  }
  platform::UniqueFd handle = TRY_WRAP(platform::OpenProcessHandle(parent), "open package parent");
  const std::string image = TRY_WRAP(env.processes->ImagePath(parent), "inspect package parent");
  // A refused signature is the signature's failure, not a mismatched parent: the installer
  // tells the user which of the two to fix.
  TRY(withPackageGuardCode(base::Wrap(env.trust->VerifySignature(image), "reject untrusted package parent"),
                           "signature_failed"));
  const auto& role = deps.parent_role ? deps.parent_role : DefaultParentRole;
  if (operation == "install") {
    TRY_WRAP(role(image, operation), "validate signed Ombrel installer parent");
  } else if (operation == "uninstall") {
    TRY_WRAP(role(image, operation), "validate signed Ombrel uninstaller parent");
  } else {
    return base::Failf("unsupported package parent role");
  }
  TRY(validateElevatedPackageContext(handle, parent, processCheckDeps(env)));
  TRY(requireLivePackageProcess(handle, "package parent"));
  return handle;
}

}  // namespace

base::Result<platform::UniqueFd> openAndValidatePackageParent(int64_t coordinator_pid, std::string_view operation,
                                                              const PackageGuardDeps& deps) {
  auto parent = OpenAndValidatePackageParent(coordinator_pid, operation, deps);
  if (!parent) return base::Fail(withPackageGuardCode(std::move(parent).error(), "parent_mismatch"));
  return parent;
}

base::Result<bool> hasRunningExecutable(const std::string& path) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return base::Failf("read process list: {}", std::strerror(errno));
  const std::string name = PathBase(path);
  const pid_t self = ::getpid();
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::error_code ec;
    std::string image = fs::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec).string();
    if (ec) continue;  // gone, or a kernel thread
    if (constexpr std::string_view deleted = " (deleted)"; image.ends_with(deleted)) {
      image.resize(image.size() - deleted.size());
    }
    if (PathBase(image) == name && samePath(image, path)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

Error waitForPackageProcess(const base::Context& ctx, const platform::UniqueFd& handle, std::chrono::nanoseconds slice) {
  const int ms = std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()));
  for (;;) {
    if (Error e = ctx.Err()) return e;
    pollfd p{handle.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return Error();
    if (r < 0 && errno != EINTR) return Error::Format("wait for package process: {}", std::strerror(errno));
  }
}

Error executePackageGuard(const base::Context& ctx, const std::string& guard_path, std::string_view version,
                          const UpdaterCommand& cmd, const PackageGuardDeps& deps) {
  const StandaloneEnv& env = *deps.env;
  // Who the guard is comes first: a refused signature or elevation is never reported as a
  // mismatched parent.
  if (!env.elevated) return withPackageGuardCode(Error::New("package guard requires elevation"), "not_elevated");
  TRY(withPackageGuardCode(base::Wrap(env.trust->VerifySignature(guard_path), "reject untrusted package guard"),
                           "signature_failed"));
  TRY(withPackageGuardCode(validateRunningUpdaterIdentity(guard_path, version), "updater_identity"));
  TRY(validatePackageGuardControlPaths(guard_path, cmd));
  const platform::UniqueFd parent = TRY(openAndValidatePackageParent(cmd.CoordinatorPID, cmd.PackageAction, deps));
  const std::string app = canonicalApplicationPath(env.locations);
  bool managed = false;
  TRY(ValidateManagedContext(cmd.PackageAction, cmd.CoordinatorPID, app, deps, &managed));
  if (managed) {
    TRY_WRAP(writeHelperReady(cmd.ReadyPath, guard_path), "signal managed package guard readiness");
    return waitForPackageProcess(ctx, parent, deps.wait_slice);
  }
  auto coordinator = acquireUpdateOperationLockWait(env.locations, app, "coordinator", deps.lock_wait);
  if (!coordinator) return base::Wrap(coordinator.error(), "acquire package coordinator lock");
  auto transaction = acquireUpdateOperationLockWait(env.locations, app, "transaction", deps.lock_wait);
  if (!transaction) {
    return base::Join(base::Wrap(transaction.error(), "acquire package transaction lock"), (*coordinator)->Release());
  }
  Error held = [&]() -> Error {
    TRY_WRAP(ensureMachineUpdaterStateDirectory(env.locations), "validate protected updater state");
    const std::string journal = TransactionJournalPath(env.locations);
    const RegisteredInstallPaths registered =
        TRY_WRAP(registeredInstallPathsAt(*env.registry, kRegistrationKey), "read registered Ombrel installation");
    TRY(validatePackageRegistration(cmd.PackageAction, app, registered.app, registered.updater, env.locations));
    if (TRY_WRAP(hasRunningExecutable(canonicalUpdaterPath(env.locations)), "inspect running Ombrel Updater processes")) {
      return withPackageGuardCode(Error::New("close Ombrel Updater before changing the installed package"),
                                  "updater_running");
    }
    Error stopped = deps.stop_application ? deps.stop_application(ctx, app) : stopEveryApplicationCopy(ctx, app);
    TRY(withPackageGuardCode(base::Wrap(std::move(stopped), "stop Ombrel before package operation"),
                             "app_still_running"));
    if (cmd.PackageAction == "uninstall") {
      TRY(cleanupUninstallUpdaterState(env.locations, journal, app, registered.updater,
                                       TransactionJournalCleanup(env.locations)));
    } else {
      const TransactionMachine machine{env.locations, env.registry.get(), &BuildInstalledArtifactChecks()};
      const std::string updater = registered.updater.empty() ? canonicalUpdaterPath(env.locations) : registered.updater;
      TRY(withPackageGuardCode(base::Wrap(recoverInterruptedTransactionLocked(journal, app, updater, false, machine),
                                          "recover interrupted update before installation"),
                               "journal_pending"));
    }
    TRY_WRAP(writeHelperReady(cmd.ReadyPath, guard_path), "signal package guard readiness");
    Error waited = waitForPackageProcess(ctx, parent, deps.wait_slice);
    // Still under the locks, with the installer gone whichever way it ended: what a killed one
    // staged beside the program folder goes now, not at the next install.
    if (!waited && cmd.PackageAction == "install") removeStagedProgramFolders(ApplicationFolder(env.locations));
    return waited;
  }();
  return base::Join(std::move(held), (*transaction)->Release(), (*coordinator)->Release());
}

int runPackageGuardWorker(const base::Context& ctx, const std::string& guard_path, std::string_view version,
                          std::ostream& err, const UpdaterCommand& cmd, const PackageGuardDeps& deps) {
  Error failure = executePackageGuard(ctx, guard_path, version, cmd, deps);
  if (!failure) return 0;
  Error written = writePackageGuardResult(cmd.ResultPath, guard_path, failure);
  err << "Ombrel Updater failed: " << base::Join(std::move(failure), std::move(written)).Message() << "\n";
  return 1;
}

}  // namespace ombrel::update
