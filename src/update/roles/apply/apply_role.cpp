#include "update/roles/apply/apply_role.h"

#include <ostream>

#include "update/durable/helper_files.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {

StagingRepairDeps stagingRepairDeps(const StandaloneEnv& env) {
  StagingRepairDeps d;
  d.temp_dir = env.temp_dir.string();
  d.registry = env.registry.get();
  d.locations = env.locations;
  d.trust = env.trust;
  return d;
}

int runApplyCoordinator(const base::Context& ctx, const UpdaterCommand& cmd, const std::filesystem::path& exe,
                        const StandaloneEnv& env, std::ostream& err) {
  const std::string self = exe.string();
  base::Error result;
  if (!env.trust) {
    err << "Ombrel Updater failed: apply runtime is required\n";
    return 1;
  }
  auto elevated = newApplyRuntime(self, env.locations, SystemElevatedStarter(), *env.trust, env.temp_dir.string());
  if (!elevated) {
    result = elevated.error();
  } else {
    SystemApplyCoordinatorRuntime runtime(std::move(*elevated));
    ApplyCoordinatorSettings settings;
    settings.locations = env.locations;
    result = executeApply(ctx, cmd.JournalPath, &runtime, helperReadinessCallback(cmd.ReadyPath, self), cmd.Apply,
                          settings);
  }
  if (isDirectOwnedWorkFile(self, env.temp_dir.string(), kHelperDirPrefix)) {
    if (base::Error e = scheduleUpdaterHelperCleanup(self, env.temp_dir)) {
      err << "Ombrel Updater cleanup warning: " << e.Message() << "\n";
    }
  }
  if (result) {
    err << "Ombrel Updater failed: " << result.Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ombrel::update
