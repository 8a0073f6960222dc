// The apply coordinator: applies one downloaded release silently, in the user's session. It
// checks the installer, takes the "coordinator" update lock, tells its launcher it has taken
// over, stops the application, drives the elevated worker through preparation, installation
// and commit or roll-back, starts the new application and waits for its healthy start, and
// records how the update ended in the completion marker, written before any outcome is
// acknowledged (acknowledgement discards the backups).
#pragma once

#include <functional>
#include <string>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "update/roles/command_line.h"
#include "update/durable/locations.h"
#include "update/release/signature_policy.h"

namespace ombrel::update {

// Everything elevated or process-related the coordinator reaches; success of each means what
// its name says (RunElevatedRecovery: the previous installation is in place again).
class ApplyCoordinatorRuntime {
 public:
  virtual ~ApplyCoordinatorRuntime() = default;
  virtual base::Error AcknowledgeElevatedOutcome(const base::Context& ctx, const std::string& app_path,
                                                 const std::string& journal_path) = 0;
  virtual base::Error PrepareElevatedTransaction(const base::Context& ctx, const ApplyRequest& request,
                                                 const std::string& journal_path) = 0;
  virtual base::Error RestartApp(const base::Context& ctx, const std::string& app_path) = 0;
  virtual base::Error RestartAppAndWaitForHealth(const base::Context& ctx, const std::string& app_path,
                                                 const std::string& marker_path, const std::string& version) = 0;
  virtual base::Error RunElevatedFinalise(const base::Context& ctx, const std::string& app_path,
                                          const std::string& journal_path) = 0;
  virtual base::Error RunElevatedRecovery(const base::Context& ctx, const std::string& app_path,
                                          const std::string& journal_path) = 0;
  virtual base::Error RunElevatedTransaction(const base::Context& ctx, const ApplyRequest& request,
                                             const std::string& journal_path) = 0;
  virtual base::Error WaitForAppExit(const base::Context& ctx, const std::string& app_path,
                                     int64_t parent_pid) = 0;
};

// Given no error: the coordinator has taken over; given one: the apply was rejected before.
using ApplyReadinessCallback = std::function<base::Error(const base::Error&)>;

struct ApplyCoordinatorSettings {
  InstallLocations locations;  // where the update lock lives
  ReleaseSignaturePolicy policy = BuildReleaseSignaturePolicy();
};

base::Error executeApply(const base::Context& ctx, const std::string& journal_path,
                         ApplyCoordinatorRuntime* runtime, const ApplyReadinessCallback& ready,
                         const ApplyRequest& request, const ApplyCoordinatorSettings& settings = {});

// Records a failure after the take-over, restarts the previous application when it was
// restored and acknowledges the rolled-back outcome when the marker says so.
base::Error finishFailedApply(const std::string& journal_path, ApplyCoordinatorRuntime& runtime,
                              std::string_view error_code, base::Error cause, bool restored,
                              const ApplyRequest& request, base::Error recovery_error);

base::Error rejectApplyBeforeHandoff(const ApplyReadinessCallback& ready, base::Error err);

// Removes the installer (with its detached signature) and, when it is named as ours, its
// emptied download folder; quiet.
void cleanupDownloadedInstaller(const std::string& installer_path);

// The dispatch's callback: the readiness file beside the running updater, "update_in_progress"
// for a busy lock, "preparation_failed" for anything else.
ApplyReadinessCallback helperReadinessCallback(std::string ready_path, std::string writer_path);

}  // namespace ombrel::update
