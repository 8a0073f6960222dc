// The elevated install-transaction worker's session: it prepares a journaled installation,
// installs on the coordinator's word, then commits, rolls back and acknowledges on further
// commands, reporting each step as a session status. A coordinator that goes silent while the
// installation is provisional gets it rolled back. The checks that precede the session (its
// own signature, the coordinator, the command line, the registration) are the caller's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/unique_fd.h"
#include "update/roles/command_line.h"
#include "update/durable/completion_marker.h"
#include "update/installer/installer_staging.h"
#include "update/transaction/transaction_state.h"

namespace ombrel::update {

inline constexpr std::chrono::seconds kWorkerCommandLimit{120};

// The unelevated user whose coordinator started the worker, as that coordinator was when the
// session began: what the worker needs to finish the update for the user once the coordinator
// is gone.
struct CoordinatorUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<std::string> environment;  // the coordinator's, for a restarted application
};

// What the coordinator would have done had it lived: the outcome recorded in its user's
// completion marker, and the application started again as that user when restart is asked
// and no instance runs.
struct LostCoordinatorOutcome {
  CompletionMarker marker;
  bool restart = false;
};

// What the worker needs of the apply runtime, the installer staging and job, and the clean-up
// of earlier runs' leftovers.
class WorkerRuntime {
 public:
  virtual ~WorkerRuntime() = default;
  virtual base::Error cleanupStaleInstallerStaging() = 0;
  virtual base::Error cleanupOwnedTransactionResidue(const std::string& journal_path,
                                                     const std::string& app_path,
                                                     const std::string& updater_path,
                                                     const std::vector<std::string>& shortcuts) = 0;
  virtual base::Result<StagedInstaller> stageVerifiedInstaller(const ApplyRequest& request) = 0;
  // Runs the staged installer silently to its end, its whole process tree held.
  virtual base::Error runInstallerDirect(const base::Context& ctx, const std::string& installer) = 0;
  // Every running instance of the application at app_path asked to close, waited for, ended if
  // needed.
  virtual base::Error WaitForAppExit(const std::string& app_path) = 0;
  // The user the worker works for: only that user's copies of the application, of the
  // coordinator's session, are closed. Without one, only this process's own user's are.
  virtual void workForUser(const CoordinatorUser&) {}
  // Done for the user, never as root, after the coordinator went away mid-session.
  virtual base::Error finishForLostCoordinator(const CoordinatorUser&, const std::string& /*app_path*/,
                                               const std::string& /*marker_path*/,
                                               const LostCoordinatorOutcome&) {
    return base::Error();
  }
};

struct WorkerSession {
  UpdaterCommand command;          // the request, journal path and session token
  std::string registered_updater;  // the registration's updater path
  std::string transaction_id;
  std::chrono::nanoseconds command_limit = kWorkerCommandLimit;
  bool hold_coordinator_lock = false;  // root's "coordinator" lock, for an unelevated coordinator
  std::optional<CoordinatorUser> user;  // an unelevated coordinator's user
};

// From the state folders to the end of the session over pipe: the exit code.
int runInstallTransactionSession(const base::Context& ctx, platform::UniqueFd* pipe,
                                 const WorkerSession& session, WorkerRuntime& runtime,
                                 const TransactionMachine& machine, std::ostream& err);

// The outcome recorded in the journal acknowledged, when it is this session's and in the
// phase the session reported.
base::Error acknowledgeWorkerTransactionReceipt(const WorkerSession& session,
                                                std::string_view session_phase,
                                                const TransactionMachine& machine);

}  // namespace ombrel::update
