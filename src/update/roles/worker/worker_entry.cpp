#include "update/roles/worker/worker_entry.h"

#include <pwd.h>

#include <fstream>
#include <map>

#include "platform/folders/folders.h"

#include "update/roles/apply/apply_role.h"

#include "update/durable/helper_files.h"
#include "update/durable/operation_lock.h"
#include "update/durable/state_dirs.h"
#include "update/transaction/platform_snapshot.h"
#include "update/transaction/transaction_engine.h"
#include "update/release/policy_artifact_checks.h"
#include "update/roles/trust/process_checks.h"
#include "update/roles/channel/session_protocol.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

using base::Error;

class Unavailable final : public WorkerRuntime {
 public:
  Error cleanupStaleInstallerStaging() override { return Missing("installer staging clean-up"); }
  Error cleanupOwnedTransactionResidue(const std::string&, const std::string&, const std::string&,
                                       const std::vector<std::string>&) override {
    return Missing("transaction residue clean-up");
  }
  base::Result<StagedInstaller> stageVerifiedInstaller(const ApplyRequest&) override {
    return base::Fail(Missing("installer staging"));
  }
  Error runInstallerDirect(const base::Context&, const std::string&) override {
    return Missing("installer job");
  }
  Error WaitForAppExit(const std::string&) override { return Missing("application shutdown"); }

 private:
  static Error Missing(std::string_view what) { return Error::Format("the {} is not built yet", what); }
};

}  // namespace

WorkerRuntime& UnavailableWorkerRuntime() {
  static Unavailable runtime;
  return runtime;
}

Error executeRecoveryWorkerTransaction(const std::string& exe, const RegisteredInstallPaths& registered,
                                       const RecoveryOperation& recover, const UpdaterCommand& cmd,
                                       const TransactionJournal& journal, WorkerRuntime* waiter,
                                       const InstallLocations& at, Error* cleanup_warning) {
  TRY_WRAP(validateRecoveryWorkerCommandAgainstJournal(exe, registered.app, registered.updater, cmd,
                                                       {journal.AppPath, journal.UpdaterPath}, at),
           "reject unsafe transaction recovery");
  if (waiter == nullptr) return Error::New("transaction recovery runtime is required");
  if (!recover) return Error::New("transaction recovery function is required");
  TRY_WRAP(waiter->WaitForAppExit(journal.AppPath), "stop Ombrel before transaction recovery");
  TRY(recover(cmd.JournalPath, journal.AppPath, journal.UpdaterPath));
  // What the interrupted run had taken out of use but not yet deleted (a folder retired mid
  // roll-back) goes now that the journal is resolved; what cannot go is told, and left for the
  // next update or the uninstall clean-up.
  std::vector<std::string> shortcut_paths;
  if (auto shortcuts = platformShortcutPaths(at)) {
    for (const auto& t : *shortcuts) shortcut_paths.push_back(t.path.string());
  }
  Error left = waiter->cleanupOwnedTransactionResidue(cmd.JournalPath, journal.AppPath, journal.UpdaterPath,
                                                      shortcut_paths);
  if (cleanup_warning != nullptr) *cleanup_warning = base::Wrap(std::move(left), "clean transaction residue");
  return Error();
}

static std::optional<CoordinatorUser> coordinatorUser(const StandaloneEnv& env, int64_t pid);

int runRecoveryWorker(const std::filesystem::path& exe, std::ostream& err, const UpdaterCommand& cmd,
                      const StandaloneEnv& env, WorkerRuntime& runtime) {
  const auto fail = [&](const Error& e) {
    err << "Ombrel Updater failed: " << e.Message() << "\n";
    return 1;
  };
  if (!env.elevated) return fail(Error::New("transaction recovery requires elevation"));
  if (Error e = env.trust->VerifySignature(exe.string())) {
    return fail(base::Wrap(e, "reject untrusted elevated updater worker"));
  }
  if (auto state = ensureMachineUpdaterStateDirectory(env.locations); !state) {
    return fail(base::Wrap(state.error(), "validate protected updater state"));
  }
  auto journal = ReadTransactionJournal(cmd.JournalPath, env.locations);
  if (!journal) return fail(base::Wrap(journal.error(), "read protected transaction journal"));
  if (!*journal) return fail(Error::New("no interrupted update transaction is available"));
  auto registered = registeredInstallPathsAt(*env.registry, kRegistrationKey);
  if (!registered) return fail(base::Wrap(registered.error(), "read registered Ombrel installation"));
  // The recovery run is named no coordinator: the elevation prompt execs it in its own process,
  // so its parent is the process that asked for it, whose user's copies it closes and waits for
  // (in root's own scope it would see none of them and recover under a running application).
  if (auto parent = parentProcessID(*env.processes, env.self_pid)) {
    if (auto user = coordinatorUser(env, *parent)) runtime.workForUser(*user);
  }
  const TransactionMachine machine{env.locations, env.registry.get(), &BuildInstalledArtifactChecks()};
  const RecoveryOperation recover = [&](const std::string& j, const std::string& app,
                                        const std::string& updater) {
    return RecoverInterruptedTransaction(j, app, updater, machine);
  };
  Error left;
  Error recovered = executeRecoveryWorkerTransaction(exe.string(), *registered, recover, cmd, **journal,
                                                     &runtime, env.locations, &left);
  if (left) err << "Ombrel Updater cleanup warning: " << left.Message() << "\n";
  Error written = WriteHelperResult(cmd.ResultPath, !recovered,
                                    recovered ? kRecoveryFailedCode : std::string_view());
  if (!recovered && !written) return 0;
  return fail(base::Join(std::move(recovered), std::move(written)));
}

// The installation as the worker's user sees it. Elevated by the set-user-id convention the
// worker keeps its user's environment; the elevation prompt (pkexec) gives it root's, so the
// user's configuration folder is then the one the admitted coordinator, its user's process,
// was started with.
static std::vector<std::string> processEnvironment(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> out;
  for (size_t from = 0; from < text.size();) {
    const size_t end = std::min(text.find('\0', from), text.size());
    if (end > from) out.emplace_back(text.data() + from, end - from);
    from = end + 1;
  }
  return out;
}

// The unelevated user whose process pid asked for this worker, as that process is now.
static std::optional<CoordinatorUser> coordinatorUser(const StandaloneEnv& env, int64_t pid) {
  if (pid <= 0) return std::nullopt;
  auto coordinator = env.processes->Credentials(pid);
  if (!coordinator || coordinator->real_uid == 0) return std::nullopt;
  CoordinatorUser user{coordinator->real_uid, gid_t(coordinator->real_uid), processEnvironment(pid)};
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(user.uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) user.gid = pw.pw_gid;
  return user;
}

// The coordinator's pipe is in its own runtime folder: its effective user's, as its environment
// names it (the elevation prompt gave this process root's).
static SecurePipeFolder coordinatorPipeFolder(const StandaloneEnv& env, int64_t pid) {
  auto coordinator = env.processes->Credentials(pid);
  const uid_t uid = coordinator ? coordinator->effective_uid : ::geteuid();
  gid_t gid = gid_t(uid);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) gid = pw.pw_gid;
  const std::vector<std::string> environment = processEnvironment(pid);
  return UserSecurePipeFolder(uid, gid, platform::LookupIn(environment));
}

static InstallLocations userLocations(const StandaloneEnv& env, int64_t coordinator_pid) {
  InstallLocations at = env.locations;
  auto self = env.processes->Credentials(env.self_pid);
  auto coordinator = env.processes->Credentials(coordinator_pid);
  if (!self || self->real_uid != 0 || !coordinator || coordinator->real_uid == 0) return at;
  std::map<std::string, std::string, std::less<>> vars;
  for (const std::string& entry : processEnvironment(coordinator_pid)) {
    if (const size_t eq = entry.find('='); eq != std::string::npos) {
      vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  at.config_dir = platform::ConfigDir([&](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
  return at;
}

int runInstallTransactionWorker(const base::Context& ctx, const std::filesystem::path& exe,
                                std::ostream& err, UpdaterCommand cmd, const StandaloneEnv& env,
                                WorkerRuntime& runtime) {
  const auto fail = [&](const Error& e) {
    err << "Ombrel Updater failed: " << e.Message() << "\n";
    return 1;
  };
  if (!env.elevated) return fail(Error::New("installer transaction requires elevation"));
  auto secret = readTransactionSessionSecret(kSessionSecretFd);
  if (!secret) return fail(secret.error());
  cmd.SessionToken = secret->token;
  cmd.SessionPipeKey = secret->pipe_key;
  const std::string self = exe.string();
  if (Error e = env.trust->VerifySignature(self)) {
    return fail(base::Wrap(e, "reject untrusted elevated updater worker"));
  }
  ProcessCheckDeps coordinator_deps = processCheckDeps(env);
  // An elevated coordinator is admitted only for the staging repair, proved by signatures and
  // the registration (the coordinator is this very file); this process's environment is set
  // by whoever started it and proves nothing.
  coordinator_deps.staging_repair = validateStagingRepairRegistration(self, stagingRepairDeps(env)).has_value();
  if (Error e = validateElevatedWorkerCoordinator(cmd.CoordinatorPID, self, coordinator_deps)) {
    return fail(e);
  }
  auto registered = registeredInstallPathsAt(*env.registry, kRegistrationKey);
  if (!registered) return fail(base::Wrap(registered.error(), "read registered Ombrel installation"));
  if (Error e = validateInstallWorkerCommand(self, registered->app, cmd, userLocations(env, cmd.CoordinatorPID))) {
    return fail(base::Wrap(e, "reject unsafe installer transaction"));
  }
  if (Error e = validateCompleteRegisteredInstallPaths(registered->app, registered->updater)) {
    return fail(base::Wrap(e, "reject unsafe installer transaction"));
  }
  if (Error e = validateRegisteredUpdaterPath(registered->updater, env.locations)) {
    return fail(base::Wrap(e, "reject unsafe registered updater"));
  }
  auto pipe = openTransactionSessionPipe(ctx, cmd.SessionPipe, cmd.SessionPipeKey, uint32_t(cmd.CoordinatorPID),
                                         kWorkerCommandLimit, coordinatorPipeFolder(env, cmd.CoordinatorPID));
  if (!pipe) return fail(pipe.error());
  auto id = newTransactionID();
  if (!id) return fail(id.error());
  WorkerSession session{cmd, registered->updater, *id, kWorkerCommandLimit, false, std::nullopt};
  // An unelevated coordinator holds only its own user's lock; root's is taken here for it.
  auto coordinator = env.processes->Credentials(cmd.CoordinatorPID);
  session.hold_coordinator_lock = !coordinator || !coordinator->elevated();
  // Taken now: once the coordinator is gone, nothing of it can be read any more.
  session.user = coordinatorUser(env, cmd.CoordinatorPID);
  if (session.user) runtime.workForUser(*session.user);
  const TransactionMachine machine{env.locations, env.registry.get(), &BuildInstalledArtifactChecks()};
  return runInstallTransactionSession(ctx, &*pipe, session, runtime, machine, err);
}

}  // namespace ombrel::update
