// The elevated worker's runtime on this machine: the verified installer staged in the root-only
// staging folder, run in its job, the application closed through its shutdown socket, and the
// leftovers of earlier runs removed by the same rules as the uninstall clean-up.
#pragma once

#include <memory>

#include "update/application/app_shutdown.h"
#include "update/durable/locations.h"
#include "update/release/signature_policy.h"
#include "update/roles/worker/transaction_worker.h"

namespace ombrel::update {

struct WorkerRuntimeOptions {
  ReleaseSignaturePolicy policy = BuildReleaseSignaturePolicy();
  ApplyRuntimeTimings timings;
};

std::unique_ptr<WorkerRuntime> NewSystemWorkerRuntime(const InstallLocations& at,
                                                      WorkerRuntimeOptions options = {});

}  // namespace ombrel::update
