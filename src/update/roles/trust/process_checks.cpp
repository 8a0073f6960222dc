#include "update/roles/trust/process_checks.h"

#include "update/durable/path_rules.h"

namespace ombrel::update {
namespace {

using base::Error;

struct ContextMessages {
  std::string_view elevation;
  std::string_view user;
  std::string_view session;
};

// The other process against this one: elevation as wanted (a failed query counts as not
// elevated), the same user, the same login session.
Error CheckContext(int64_t pid, bool want_elevated, const ContextMessages& m,
                   const ProcessCheckDeps& deps) {
  auto other = deps.processes->Credentials(pid);
  const bool elevated = other && other->elevated();
  if (elevated != want_elevated) return Error::New(std::string(m.elevation));
  if (!other) return other.error();
  const platform::ProcessCredentials self = TRY(deps.processes->Credentials(deps.self_pid));
  const uid_t user = deps.acting_user.value_or(self.real_uid);
  if (other->real_uid != user) return Error::New(std::string(m.user));
  if (other->login_session != self.login_session) return Error::New(std::string(m.session));
  return Error();
}

}  // namespace

Error PolicyReleaseTrust::VerifySignature(std::string_view path) {
  return verifyReleaseArtifactSignature(std::string(path), policy_);
}

Error PolicyReleaseTrust::VerifySealedSignature(std::string_view image, std::string_view signature) {
  ReleaseSignaturePolicy sealed = policy_;
  sealed.detached_signature = signature;
  return verifyReleaseArtifactSignature(std::string(image), sealed);
}

Error PolicyReleaseTrust::VerifyApplicationRole(std::string_view path) {
  auto version = signedOmbrelFileVersion(std::string(path), policy_);
  return version ? Error() : version.error();
}

Error PolicyReleaseTrust::VerifyUpdaterIdentity(std::string_view path) {
  return probe_.validateUpdaterExecutableIdentity(std::string(path));
}

ReleaseTrust& BuildReleaseTrust() {
  static PolicyReleaseTrust trust;
  return trust;
}

base::Result<int64_t> parentProcessID(const platform::ProcessInspector& processes, int64_t pid) {
  auto ppid = processes.ParentPID(pid);
  if (!ppid && base::Is(ppid.error(), platform::ProcessNotFound())) {
    return base::Failf("updater process is missing from the process snapshot");
  }
  return ppid;
}

Error validateApplyCoordinatorLauncher(int64_t parent_pid, const ProcessCheckDeps& deps) {
  if (parent_pid < 1) return Error::New("updater coordinator parent pid is required");
  const int64_t actual = TRY(parentProcessID(*deps.processes, deps.self_pid));
  if (static_cast<uint32_t>(actual) != static_cast<uint32_t>(parent_pid)) {
    return Error::New("updater coordinator parent does not match the handoff");
  }
  // From here the parent as this machine names it.
  parent_pid = actual;
  const std::string parent_path = TRY_WRAP(deps.processes->ImagePath(parent_pid),
                                           "inspect updater coordinator parent");
  const RegisteredInstallPaths registered =
      TRY_WRAP(registeredInstallPathsAt(*deps.registry, kRegistrationKey),
               "read registered Ombrel launcher paths");
  // Paths of this machine, compared exactly.
  if (!registered.app.empty() && samePath(registered.app, parent_path)) {
    TRY(validateRegisteredApplicationPath(registered.app, deps.locations));
    TRY_WRAP(deps.trust->VerifySignature(parent_path), "reject untrusted Ombrel coordinator launcher");
    TRY(deps.trust->VerifyApplicationRole(parent_path));
    return validateUnelevatedProcessContext(parent_pid, deps);
  }
  if (!registered.updater.empty() && samePath(registered.updater, parent_path)) {
    TRY(validateRegisteredUpdaterPath(registered.updater, deps.locations));
    TRY_WRAP(deps.trust->VerifySignature(parent_path),
             "reject untrusted updater coordinator launcher");
    TRY(deps.trust->VerifyUpdaterIdentity(parent_path));
    return validateUnelevatedProcessContext(parent_pid, deps);
  }
  return Error::New("updater coordinator was not launched by registered Ombrel or Ombrel Updater");
}

Error validateElevatedWorkerCoordinator(int64_t coordinator_pid, std::string_view worker_path,
                                        const ProcessCheckDeps& deps) {
  if (coordinator_pid < 1) return Error::New("elevated worker coordinator pid is required");
  const platform::UniqueFd handle =
      TRY_WRAP(platform::OpenProcessHandle(coordinator_pid), "open elevated worker coordinator");
  const std::string path = TRY_WRAP(deps.processes->ImagePath(coordinator_pid),
                                    "inspect elevated worker coordinator");
  if (!samePath(path, worker_path)) {
    return Error::New("elevated worker coordinator is not the running signed updater");
  }
  TRY_WRAP(deps.trust->VerifySignature(path), "reject untrusted elevated worker coordinator");
  TRY(deps.trust->VerifyUpdaterIdentity(path));
  TRY(requireLivePackageProcess(handle, "elevated worker coordinator"));
  ProcessCheckDeps checked = deps;
  checked.acting_user = TRY(elevatedWorkerUser(coordinator_pid, deps));
  if (deps.staging_repair) {
    // The staging repair updater may itself run elevated; user and session still hold.
    if (Error e = validateElevatedPackageContext(handle, coordinator_pid, checked); !e) return e;
  }
  return validateUnelevatedPackageContext(handle, coordinator_pid, checked);
}

base::Result<uid_t> elevatedWorkerUser(int64_t coordinator_pid, const ProcessCheckDeps& deps) {
  const platform::ProcessCredentials self = TRY(deps.processes->Credentials(deps.self_pid));
  if (self.real_uid != 0) return self.real_uid;
  // The elevation prompt execs the worker in its own process, so the process that asked for
  // the elevation is the worker's parent. Only that parent, named as the coordinator, lends
  // the worker its user; the caller holds its handle and has seen it alive, so a later
  // process with its id cannot pass (the worker would have been given another parent).
  auto parent = parentProcessID(*deps.processes, deps.self_pid);
  if (!parent || *parent != coordinator_pid) return self.real_uid;
  auto asked = deps.processes->Credentials(coordinator_pid);
  return asked ? asked->real_uid : self.real_uid;
}

Error validateUnelevatedProcessContext(int64_t pid, const ProcessCheckDeps& deps) {
  TRY(deps.processes->Credentials(pid));
  return CheckContext(pid, false,
                      {"updater coordinator must be unelevated",
                       "updater coordinator belongs to another user",
                       "updater coordinator belongs to another session"},
                      deps);
}

Error validateElevatedPackageContext(const platform::UniqueFd&, int64_t pid,
                                     const ProcessCheckDeps& deps) {
  return CheckContext(pid, true,
                      {"package parent must be elevated", "package parent belongs to another user",
                       "package parent belongs to another session"},
                      deps);
}

Error validateUnelevatedPackageContext(const platform::UniqueFd&, int64_t pid,
                                       const ProcessCheckDeps& deps) {
  return CheckContext(pid, false,
                      {"package coordinator must be unelevated",
                       "package coordinator belongs to another user",
                       "package coordinator belongs to another session"},
                      deps);
}

Error requireLivePackageProcess(const platform::UniqueFd& handle, std::string_view label) {
  auto exited = platform::ProcessHasExited(handle);
  if (!exited) return base::Wrapf(exited.error(), "inspect {} liveness", label);
  if (*exited) return Error::Format("{} is no longer running", label);
  return Error();
}

}  // namespace ombrel::update
