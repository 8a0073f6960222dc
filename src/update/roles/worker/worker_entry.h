// The install-transaction worker as the updater program runs it: its session secret from the
// inherited descriptor, the checks of itself, its coordinator, its command line and the
// registration, the session pipe opened, then the session.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>

#include "base/concurrency/context.h"
#include "update/roles/standalone.h"
#include "update/roles/worker/transaction_worker.h"

namespace ombrel::update {

// A runtime that refuses every step, so a session ends "unresolved" before anything changes.
WorkerRuntime& UnavailableWorkerRuntime();

using RecoveryOperation = std::function<base::Error(const std::string& journal_path,
                                                    const std::string& app_path,
                                                    const std::string& updater_path)>;

// One recovery, checked: the command against the journal and the registration, the
// application stopped, then the operation over the journal's own paths; once it succeeded, the
// transaction's residue is cleaned, whose failure (in *cleanup_warning) fails nothing.
base::Error executeRecoveryWorkerTransaction(const std::string& exe, const RegisteredInstallPaths& registered,
                                             const RecoveryOperation& recover,
                                             const UpdaterCommand& cmd,
                                             const TransactionJournal& journal,
                                             WorkerRuntime* waiter, const InstallLocations& at,
                                             base::Error* cleanup_warning = nullptr);

// The recover-transaction role: the exit code, the outcome in the command's result file.
int runRecoveryWorker(const std::filesystem::path& exe, std::ostream& err, const UpdaterCommand& cmd,
                      const StandaloneEnv& env, WorkerRuntime& runtime);

int runInstallTransactionWorker(const base::Context& ctx, const std::filesystem::path& exe,
                                std::ostream& err, UpdaterCommand cmd, const StandaloneEnv& env,
                                WorkerRuntime& runtime);

}  // namespace ombrel::update
