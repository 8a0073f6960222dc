#include "update/roles/standalone.h"

#include <unistd.h>

#include <chrono>
#include <iostream>

#include "platform/folders/executable_path.h"
#include "platform/folders/folders.h"
#include "update/roles/apply/apply_role.h"
#include "update/transaction/journal_cleanup.h"
#include "update/roles/trust/staging_repair_gate.h"
#include "update/durable/machine_registry.h"
#include "update/roles/apply/console_updater.h"
#include "update/roles/guard/finish_launch.h"
#include "update/durable/helper_files.h"
#include "update/roles/guard/package_guard.h"
#include "update/roles/worker/uninstall_cleanup.h"
#include "update/durable/work_dirs.h"
#include "update/roles/worker/worker_entry.h"
#include "update/roles/worker/worker_runtime.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

using base::Error;

void Fail(std::ostream& err, const Error& e) { err << "Ombrel Updater failed: " << e.Message() << "\n"; }

// The Start-Menu launch waits for Enter before its window closes.
void waitForStartMenuAcknowledgement(std::istream& in, std::ostream& out) {
  out << "\nPress Enter to close Ombrel Updater." << std::flush;
  std::string line;
  std::getline(in, line);
}

bool IsStartMenuLaunch(const std::vector<std::string>& args) {
  bool start_menu = false;
  for (const std::string& a : args) {
    if (a.starts_with("--ombrel-updater-finish-launch")) return false;
    if (a == "--start-menu") start_menu = true;
  }
  return start_menu;
}

// The roles that later parts of the updater bring; until then each refuses.
Error RoleNotBuilt(std::string_view role) {
  return Error::Format("the {} role is not built yet", role);
}


int RunApply(const base::Context& ctx, std::string_view version, const UpdaterCommand& cmd,
             const std::filesystem::path& exe, const StandaloneEnv& env, std::ostream& err) {
  Error gate;
  if (cmd.Apply.ParentPID > 0) {
    gate = validateApplyCoordinatorLauncher(cmd.Apply.ParentPID, processCheckDeps(env));
  } else {
    gate = validateStagingNativeRepairApply(exe.string(), version, cmd, stagingRepairDeps(env));
  }
  if (gate) {
    Fail(err, base::Wrap(std::move(gate), "reject unauthorised updater coordinator"));
    return 1;
  }
  return runApplyCoordinator(ctx, cmd, exe, env, err);
}

}  // namespace

ProcessCheckDeps processCheckDeps(const StandaloneEnv& env) {
  ProcessCheckDeps d;
  d.processes = env.processes.get();
  d.registry = env.registry.get();
  d.locations = env.locations;
  d.trust = env.trust;
  d.self_pid = env.self_pid;
  return d;
}

StandaloneEnv DefaultStandaloneEnv() {
  StandaloneEnv env;
  env.executable_path = [] { return RunningUpdaterPath(); };
  env.temp_dir = platform::TempDir();
  env.processes = std::make_shared<platform::ProcessInspector>();
  env.locations = DefaultInstallLocations();
  env.registry = machineRegistry(env.locations, geteuid() == 0);
  env.trust = &BuildReleaseTrust();
  env.self_pid = getpid();
  env.elevated = geteuid() == 0;
  return env;
}

void writeStandaloneUsage(std::ostream& out) {
  out << "Usage: ombrel-updater [--version] [--start-menu]\n"
         "Checks, repairs or updates the installed Ombrel application.\n";
}

int runStandaloneCommand(const base::Context& ctx, std::string_view version,
                         std::string_view api_base_url, const std::vector<std::string>& args,
                         std::istream* in_p, std::ostream* out_p, std::ostream* err_p,
                         const StandaloneEnv& env) {
  std::istream& in = in_p ? *in_p : std::cin;
  std::ostream& out = out_p ? *out_p : std::cout;
  std::ostream& err = err_p ? *err_p : std::cerr;
  // A terminal program already has its console: there is none to attach or create here.
  const bool start_menu_launch = IsStartMenuLaunch(args);

  auto parsed = ParseUpdaterCommand(args);
  if (!parsed) {
    Fail(err, parsed.error());
    if (start_menu_launch) waitForStartMenuAcknowledgement(in, out);
    return 1;
  }
  const UpdaterCommand& cmd = *parsed;
  if (cmd.ShowHelp) {
    writeStandaloneUsage(out);
    return 0;
  }
  if (cmd.ShowVersion) {
    out << "Ombrel Updater " << version << "\n";
    if (cmd.StartMenu) waitForStartMenuAcknowledgement(in, out);
    return 0;
  }
  auto exe = env.executable_path();
  if (!exe) {
    Fail(err, base::Wrap(exe.error(), "locate updater executable"));
    if (cmd.StartMenu) waitForStartMenuAcknowledgement(in, out);
    return 1;
  }
  if (cmd.Mode == kModeFinishLaunch) {
    FinishLaunchDeps deps;
    deps.guard.env = &env;
    return runFinishLaunchWorker(ctx, exe->string(), version, &err, cmd, deps);
  }
  // Reports nothing: a folder it cannot remove stays for a later run. An elevated run never
  // deletes in the user-writable temporary folder; the user's own runs clear it.
  if (!env.elevated) (void)CleanupStaleUpdaterWorkDirs(env.temp_dir, std::chrono::system_clock::now());

  if (cmd.Mode == kModeApply) return RunApply(ctx, version, cmd, *exe, env, err);
  if (cmd.Mode == kModeRecoverTransaction) {
    return runRecoveryWorker(*exe, err, cmd, env, *NewSystemWorkerRuntime(env.locations));
  }
  if (cmd.Mode == kModeInstallTransaction) {
    return runInstallTransactionWorker(ctx, *exe, err, cmd, env, *NewSystemWorkerRuntime(env.locations));
  }
  if (cmd.Mode == kModeUninstallCleanup) {
    UninstallCleanupDeps deps{env.elevated, env.registry.get(), env.trust, env.locations,
                              TransactionJournalCleanup(env.locations)};
    return runUninstallCleanupWorker(exe->string(), &err, deps);
  }
  if (cmd.Mode == kModePackageGuard) {
    PackageGuardDeps deps;
    deps.env = &env;
    return runPackageGuardWorker(ctx, exe->string(), version, err, cmd, deps);
  }
  if (cmd.Mode == kModeInteractive) {
    bool launched = false;
    ConsoleUpdaterDeps deps;
    deps.env = &env;
    const int code = runInteractiveStandalone(ctx, exe->string(), &launched, api_base_url, in, out, err, deps);
    if (cmd.StartMenu && !launched) waitForStartMenuAcknowledgement(in, out);
    return code;
  }
  Fail(err, RoleNotBuilt(cmd.Mode));
  return 1;
}

}  // namespace ombrel::update
