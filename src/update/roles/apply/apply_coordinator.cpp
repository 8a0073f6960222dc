#include "update/roles/apply/apply_coordinator.h"

#include <unistd.h>

#include <filesystem>

#include "update/release/artifact_signature.h"
#include "update/durable/completion_marker.h"
#include "update/durable/durable_files.h"
#include "update/durable/helper_files.h"
#include "update/installer/installer_launch.h"
#include "update/durable/operation_lock.h"
#include "update/durable/path_rules.h"
#include "update/roles/apply/apply_runtime.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

using base::Error;

CompletionMarker FailureMarker(const ApplyRequest& request, std::string_view code, std::string_view outcome) {
  CompletionMarker m;
  m.version = request.Version;
  m.status = "failed";
  m.errorCode = std::string(code);
  m.outcome = std::string(outcome);
  return m;
}

// Recovery after a failed step: the code's marker and a restart of the previous application
// when the previous installation is back.
Error RecoverAndFinish(const std::string& journal_path, ApplyCoordinatorRuntime& runtime, const base::Context& ctx,
                       std::string_view code, Error cause, bool always_restored, const ApplyRequest& request) {
  Error recovery = runtime.RunElevatedRecovery(ctx, request.AppPath, journal_path);
  const bool restored = always_restored || !recovery;
  return finishFailedApply(journal_path, runtime, code, std::move(cause), restored, request, std::move(recovery));
}

// Steps 5 to 8: nothing is touched when one fails, the installer stays where it is.
Error CheckBeforeHandoff(const ApplyRequest& request, const ApplyCoordinatorSettings& settings) {
  if (Error e = clearCompletionMarkerAt(request.MarkerPath)) return e;
  if (Error e = validateSupportedInstallerFile(request.InstallerPath)) {
    return base::Wrap(std::move(e), "validate installer size");
  }
  if (Error e = VerifyFileSHA256(request.InstallerPath, request.Checksum)) {
    return base::Wrap(std::move(e), "verify installer");
  }
  return verifyReleaseArtifactSignature(request.InstallerPath, settings.policy);
}

Error ApplyLocked(const base::Context& ctx, const std::string& journal_path, ApplyCoordinatorRuntime& runtime,
                  const ApplyReadinessCallback& ready, const ApplyRequest& request,
                  const ApplyCoordinatorSettings& settings) {
  if (Error e = CheckBeforeHandoff(request, settings)) return rejectApplyBeforeHandoff(ready, std::move(e));
  if (ready) {
    if (Error e = ready(Error())) return base::Wrap(std::move(e), "signal updater readiness");
  }
  // From here on the launcher has let go: every outcome goes into the marker.
  if (Error e = runtime.WaitForAppExit(ctx, request.AppPath, request.ParentPID)) {
    return finishFailedApply(journal_path, runtime, "shutdown_failed", base::Wrap(std::move(e), "stop Ombrel for update"),
                             false, request, Error());
  }
  if (Error e = runtime.PrepareElevatedTransaction(ctx, request, journal_path)) {
    return RecoverAndFinish(journal_path, runtime, ctx, "installer_failed",
                            base::Wrap(std::move(e), "prepare elevated update transaction"), true, request);
  }
  if (Error e = runtime.RunElevatedTransaction(ctx, request, journal_path)) {
    return RecoverAndFinish(journal_path, runtime, ctx, "installer_failed", base::Wrap(std::move(e), "install update"),
                            false, request);
  }
  if (Error e = runtime.RestartAppAndWaitForHealth(ctx, request.AppPath, request.MarkerPath, request.Version)) {
    return RecoverAndFinish(journal_path, runtime, ctx, "restart_failed",
                            base::Wrap(std::move(e), "validate replacement startup"), false, request);
  }
  if (Error e = runtime.RunElevatedFinalise(ctx, request.AppPath, journal_path)) {
    // The commit's own recovery undid the update: recorded, restarted and acknowledged as any
    // rolled-back installation.
    if (base::Is(e, errCommitRolledBackByRecovery())) {
      return finishFailedApply(journal_path, runtime, "installer_failed",
                               base::Wrap(std::move(e), "finalise update transaction"), true, request, Error());
    }
    Error marker = WriteCompletionMarkerAt(request.MarkerPath,
                                           FailureMarker(request, "finalisation_failed", "finalisation_pending"));
    cleanupDownloadedInstaller(request.InstallerPath);
    return base::Join(base::Wrap(std::move(e), "finalise update transaction"), std::move(marker));
  }
  CompletionMarker success;
  success.version = request.Version;
  success.status = "success";
  Error marker = WriteCompletionMarkerAt(request.MarkerPath, success);
  cleanupDownloadedInstaller(request.InstallerPath);
  if (marker) return base::Wrap(std::move(marker), "write update completion marker");
  if (Error e = runtime.AcknowledgeElevatedOutcome(ctx, request.AppPath, journal_path)) {
    return base::Wrap(std::move(e), "acknowledge committed update outcome");
  }
  return Error();
}

}  // namespace

Error rejectApplyBeforeHandoff(const ApplyReadinessCallback& ready, Error err) {
  if (!ready) return err;
  Error signalled = ready(err);
  return base::Join(std::move(err), std::move(signalled));
}

void cleanupDownloadedInstaller(const std::string& installer_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove(installer_path, ec);
  // Our own artefact's detached signature came with it.
  fs::remove(installer_path + std::string(kArtifactSignatureSuffix), ec);
  const fs::path dir = fs::path(installer_path).parent_path();
  if (dir.filename().string().starts_with(kDownloadDirPrefix)) ::rmdir(dir.c_str());
}

Error finishFailedApply(const std::string& journal_path, ApplyCoordinatorRuntime& runtime, std::string_view error_code,
                        Error cause, bool restored, const ApplyRequest& request, Error recovery_error) {
  const bool recovered = !recovery_error;
  const CompletionMarker first = recovered ? FailureMarker(request, error_code, restored ? "restored" : "")
                                           : FailureMarker(request, "recovery_failed", "recovery_failed");
  Error marker = WriteCompletionMarkerAt(request.MarkerPath, first);
  Error restart_marker, restart, acknowledge;
  if (recovered && restored) {
    // These run even when the coordinator's own run was cancelled.
    const base::Context& background = base::Context::Background();
    restart = runtime.RestartApp(background, request.AppPath);
    if (restart) {
      restart_marker = WriteCompletionMarkerAt(request.MarkerPath,
                                               FailureMarker(request, "restart_failed", "restart_failed"));
    } else if (!marker) {
      acknowledge = runtime.AcknowledgeElevatedOutcome(background, request.AppPath, journal_path);
    }
  }
  cleanupDownloadedInstaller(request.InstallerPath);
  return base::Join(std::move(cause), std::move(recovery_error), base::Wrap(std::move(marker), "write update failure marker"),
                    base::Wrap(std::move(restart_marker), "write update restart failure marker"),
                    base::Wrap(std::move(restart), "restart existing Ombrel installation"),
                    base::Wrap(std::move(acknowledge), "acknowledge rolled-back update outcome"));
}

Error executeApply(const base::Context& ctx, const std::string& journal_path, ApplyCoordinatorRuntime* runtime,
                   const ApplyReadinessCallback& ready, const ApplyRequest& request,
                   const ApplyCoordinatorSettings& settings) {
  if (!runtime) return Error::New("apply runtime is required");
  if (Error e = request.Validate()) return base::Wrap(std::move(e), "validate apply request");
  if (Error e = validateAbsolutePath("transaction journal path", journal_path)) return e;

  auto lock = acquireUpdateOperationLockWait(settings.locations, request.AppPath, "coordinator",
                                             std::chrono::nanoseconds::zero());
  if (!lock) {
    Error err = lock.error();
    Error signalled = ready ? ready(err) : Error();
    return base::Join(std::move(err), std::move(signalled));
  }
  Error result = ApplyLocked(ctx, journal_path, *runtime, ready, request, settings);
  return base::Join(std::move(result), (*lock)->Release());
}

ApplyReadinessCallback helperReadinessCallback(std::string ready_path, std::string writer_path) {
  return [ready_path = std::move(ready_path), writer_path = std::move(writer_path)](const Error& err) {
    if (!err) return writeHelperReady(ready_path, writer_path);
    return writeHelperRejected(ready_path, writer_path,
                               base::Is(err, errUpdateInProgress()) ? "update_in_progress" : "preparation_failed");
  };
}

}  // namespace ombrel::update
