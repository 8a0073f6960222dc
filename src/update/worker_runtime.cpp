#include "update/worker_runtime.h"

#include "update/installer_job.h"
#include "update/installer_staging.h"
#include "update/uninstall_cleanup.h"

namespace ombrel::update {
namespace {

using base::Error;

class SystemWorkerRuntime final : public WorkerRuntime {
 public:
  SystemWorkerRuntime(InstallLocations at, WorkerRuntimeOptions options)
      : at_(std::move(at)), policy_(std::move(options.policy)), app_(options.timings) {}

  Error cleanupStaleInstallerStaging() override { return update::cleanupStaleInstallerStaging(at_); }

  Error cleanupOwnedTransactionResidue(const std::string& journal_path, const std::string& app_path,
                                       const std::string& updater_path,
                                       const std::vector<std::string>& shortcuts) override {
    return update::cleanupOwnedTransactionResidue(journal_path, app_path, updater_path, shortcuts);
  }

  base::Result<StagedInstaller> stageVerifiedInstaller(const ApplyRequest& request) override {
    return update::stageVerifiedInstaller(request, at_, policy_);
  }

  Error runInstallerDirect(const base::Context& ctx, const std::string& installer) override {
    return update::runInstallerDirect(ctx, installer);
  }

  // The worker has no parent of its own to wait for: its coordinator stays alive for the session.
  Error WaitForAppExit(const std::string& app_path) override {
    return app_.WaitForAppExit(base::Context::Background(), app_path, 0);
  }

 private:
  InstallLocations at_;
  ReleaseSignaturePolicy policy_;
  ApplyRuntime app_;
};

}  // namespace

std::unique_ptr<WorkerRuntime> NewSystemWorkerRuntime(const InstallLocations& at, WorkerRuntimeOptions options) {
  return std::make_unique<SystemWorkerRuntime>(at, std::move(options));
}

}  // namespace ombrel::update
