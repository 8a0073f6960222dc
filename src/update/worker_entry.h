// The install-transaction worker as the updater program runs it: its session secret from the
// inherited descriptor, the checks of itself, its coordinator, its command line and the
// registration, the session pipe opened, then the session.
#pragma once

#include <filesystem>
#include <ostream>

#include "base/context.h"
#include "update/standalone.h"
#include "update/transaction_worker.h"

namespace ombrel::update {

// The staging, installer job and application shutdown are not on this branch yet: each
// refuses, so a session ends "unresolved" before anything changes.
WorkerRuntime& UnavailableWorkerRuntime();

int runInstallTransactionWorker(const base::Context& ctx, const std::filesystem::path& exe,
                                std::ostream& err, UpdaterCommand cmd, const StandaloneEnv& env,
                                WorkerRuntime& runtime);

}  // namespace ombrel::update
