// The updater's apply role once its launcher has been accepted: the coordinator run over the
// system's runtime (the elevated worker through its session, the application's shutdown,
// restart and health wait), the readiness file beside the running helper copy, and the helper
// copy marked for later removal when the role ends.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "base/concurrency/context.h"
#include "update/roles/apply/apply_coordinator.h"
#include "update/roles/apply/apply_runtime.h"
#include "update/application/app_shutdown.h"
#include "update/roles/trust/staging_repair_gate.h"
#include "update/roles/standalone.h"

namespace ombrel::update {

// The coordinator's runtime over the elevated session and the application operations.
class SystemApplyCoordinatorRuntime final : public ApplyCoordinatorRuntime {
 public:
  SystemApplyCoordinatorRuntime(std::unique_ptr<applyRuntime> elevated, ApplyRuntimeTimings timings = {})
      : elevated_(std::move(elevated)), app_(timings) {}

  base::Error AcknowledgeElevatedOutcome(const base::Context& ctx, const std::string& app_path,
                                         const std::string& journal_path) override {
    TRY(elevated_->AcknowledgeElevatedOutcome(ctx, app_path, journal_path));
    // What the acknowledgement closed runs again.
    if (elevated_->StoppedApplicationToAcknowledge()) {
      return base::Wrap(app_.RestartApp(base::Context::Background(), app_path), "restart Ombrel after its recovery");
    }
    return base::Error();
  }
  base::Error PrepareElevatedTransaction(const base::Context& ctx, const ApplyRequest& request,
                                         const std::string& journal_path) override {
    return elevated_->PrepareElevatedTransaction(ctx, request, journal_path);
  }
  base::Error RestartApp(const base::Context& ctx, const std::string& app_path) override {
    return app_.RestartApp(ctx, app_path);
  }
  base::Error RestartAppAndWaitForHealth(const base::Context& ctx, const std::string& app_path,
                                         const std::string& marker_path, const std::string& version) override {
    return app_.RestartAppAndWaitForHealth(ctx, app_path, marker_path, version);
  }
  base::Error RunElevatedFinalise(const base::Context& ctx, const std::string& app_path,
                                  const std::string& journal_path) override {
    return elevated_->RunElevatedFinalise(ctx, app_path, journal_path);
  }
  base::Error RunElevatedRecovery(const base::Context& ctx, const std::string& app_path,
                                  const std::string& journal_path) override {
    return elevated_->RunElevatedRecovery(ctx, app_path, journal_path);
  }
  base::Error RunElevatedTransaction(const base::Context& ctx, const ApplyRequest& request,
                                     const std::string& journal_path) override {
    return elevated_->RunElevatedTransaction(ctx, request, journal_path);
  }
  base::Error WaitForAppExit(const base::Context& ctx, const std::string& app_path, int64_t parent_pid) override {
    return app_.WaitForAppExit(ctx, app_path, parent_pid);
  }

 private:
  std::unique_ptr<applyRuntime> elevated_;
  ApplyRuntime app_;
};

// The gate's view of the environment.
StagingRepairDeps stagingRepairDeps(const StandaloneEnv& env);

// After the launcher gate: 0 when the update is committed, healthy, recorded and acknowledged.
int runApplyCoordinator(const base::Context& ctx, const UpdaterCommand& cmd, const std::filesystem::path& exe,
                        const StandaloneEnv& env, std::ostream& err);

}  // namespace ombrel::update
