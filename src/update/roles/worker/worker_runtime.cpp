#include "update/roles/worker/worker_runtime.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>

#include "update/application/app_shutdown.h"
#include "update/application/user_start.h"
#include "update/installer/installer_job.h"
#include "update/installer/installer_staging.h"
#include "update/durable/path_rules.h"
#include "update/application/startup_health.h"
#include "update/roles/worker/uninstall_cleanup.h"

namespace ombrel::update {
namespace {

using base::Error;

// The marker written with the user's file-system identity (this thread's only), so that it is
// the user's file and nothing in the user's folder is reached with root's rights.
Error WriteMarkerAsUser(const CoordinatorUser& user, const std::string& path, const CompletionMarker& marker) {
  const int gid_was = ::setfsgid(user.gid);
  const int uid_was = ::setfsuid(user.uid);
  if (::setfsuid(user.uid) != int(user.uid) || ::setfsgid(user.gid) != int(user.gid)) {
    ::setfsuid(uid_t(uid_was));
    ::setfsgid(gid_t(gid_was));
    return Error::New("take the user's file-system identity");
  }
  Error written = WriteCompletionMarkerAt(path, marker);
  ::setfsuid(uid_t(uid_was));
  ::setfsgid(gid_t(gid_was));
  return written;
}

class SystemWorkerRuntime final : public WorkerRuntime {
 public:
  SystemWorkerRuntime(InstallLocations at, WorkerRuntimeOptions options)
      : at_(std::move(at)), policy_(std::move(options.policy)), timings_(options.timings), app_(options.timings) {}

  void workForUser(const CoordinatorUser& user) override {
    app_ = ApplyRuntime(timings_, platform::ScopeOfEnvironment(user.uid, user.environment), user.environment);
  }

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

  Error finishForLostCoordinator(const CoordinatorUser& user, const std::string& app_path,
                                 const std::string& marker_path, const LostCoordinatorOutcome& out) override {
    Error marker = base::Wrap(WriteMarkerAsUser(user, marker_path, out.marker), "write update completion marker");
    Error started;
    if (out.restart) {
      auto running = matchingApplicationProcesses(app_path, platform::ScopeOfEnvironment(user.uid, user.environment));
      if (!running) {
        started = base::Wrap(running.error(), "look for a running Ombrel");
      } else if (running->empty()) {
        started = StartApplicationAsUser(user.uid, user.environment, app_path);
      }
    }
    return base::Join(std::move(marker), std::move(started));
  }

 private:
  InstallLocations at_;
  ReleaseSignaturePolicy policy_;
  ApplyRuntimeTimings timings_;
  ApplyRuntime app_;
};

}  // namespace

std::unique_ptr<WorkerRuntime> NewSystemWorkerRuntime(const InstallLocations& at, WorkerRuntimeOptions options) {
  return std::make_unique<SystemWorkerRuntime>(at, std::move(options));
}

}  // namespace ombrel::update
