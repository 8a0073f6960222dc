// The apply coordinator's side of the elevated transaction: it starts the install-transaction
// worker elevated (its session secret on an inherited descriptor), then drives the session
// through preparation, installation, commit or roll-back and acknowledgement, answering a
// lost status from the journal. One thread uses a runtime at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/unique_fd.h"
#include "update/roles/command_line.h"
#include "update/durable/locations.h"
#include "update/roles/channel/session_protocol.h"

namespace ombrel::update {

// A wait's limit passed with the process still running (base::Is): the caller may wait again.
const base::Error& ErrProcessStillRunning();

// A started elevated process.
struct ElevatedProcess {
  int64_t pid = 0;
  // Waits up to limit for the end: ErrProcessStillRunning ("process did not stop in time")
  // when it has not.
  std::function<base::Error(std::chrono::nanoseconds limit)> wait;
  std::function<void()> terminate;
  // After a successful wait.
  std::function<base::Result<int>()> exit_code;
};

// What an elevated start runs: the helper copy as named, which stays its identity, and the
// sealed copy of its bytes that was checked. The named file is in its user's reach and may
// change after the check: only the sealed copy is started.
struct ElevatedProgram {
  std::string path;
  int sealed = -1;
};

// Starts a program elevated with secret readable on descriptor kSessionSecretFd.
class ElevatedStarter {
 public:
  virtual ~ElevatedStarter() = default;
  virtual base::Result<ElevatedProcess> Start(const ElevatedProgram& program,
                                              const std::vector<std::string>& args,
                                              std::string_view secret) = 0;
};

// A direct start when this process is root, else through pkexec (126: the user declined),
// from the sealed copy as "/proc/self/fd/N": the sealed copy is named after the helper copy, by
// which the started updater finds its identity (RunningUpdaterPath).
ElevatedStarter& SystemElevatedStarter();
// The same with another elevation program, for tests.
std::unique_ptr<ElevatedStarter> NewElevatedStarter(std::string elevation_program);

struct ApplyRuntimeLimits {
  std::chrono::nanoseconds connect = std::chrono::seconds(120);
  std::chrono::nanoseconds prepared = std::chrono::seconds(120);
  std::chrono::nanoseconds install = std::chrono::seconds(1920);
  std::chrono::nanoseconds retry = std::chrono::seconds(205);
  std::chrono::nanoseconds acknowledge = std::chrono::seconds(120);
  std::chrono::nanoseconds process_wait = std::chrono::seconds(5);
  std::chrono::nanoseconds recovery_run = std::chrono::seconds(300);
};

class ReleaseTrust;

// RunElevatedFinalise's error when the worker died before its commit and the one-shot recovery
// rolled the installation back: the previous application is installed again, and not running.
const base::Error& errCommitRolledBackByRecovery();

class applyRuntime {
 public:
  // trust checks every helper before it starts; helper copies go into temp_dir.
  applyRuntime(std::string helper_path, InstallLocations at, ElevatedStarter& starter,
               ReleaseTrust& trust, std::string temp_dir, ApplyRuntimeLimits limits = {});
  ~applyRuntime();

  base::Error PrepareElevatedTransaction(const base::Context& ctx, const ApplyRequest& request,
                                         const std::string& journal_path);
  base::Error RunElevatedTransaction(const base::Context& ctx, const ApplyRequest& request,
                                     const std::string& journal_path);
  base::Error RunElevatedFinalise(const base::Context& ctx, const std::string& app_path,
                                  const std::string& journal_path);
  base::Error RunElevatedRecovery(const base::Context& ctx, const std::string& app_path,
                                  const std::string& journal_path);
  base::Error AcknowledgeElevatedOutcome(const base::Context& ctx, const std::string& app_path,
                                         const std::string& journal_path);

  // The phase last reported, empty without a session.
  std::string Phase() const;
  // The last acknowledgement was made by a recovery run, which closed the application.
  bool StoppedApplicationToAcknowledge() const { return stopped_application_; }

 private:
  struct Session;
  struct Helper {
    std::string path;
    std::string remove_dir;  // the copy's folder, when the copy was made here
    platform::UniqueFd sealed;  // the checked bytes, which are what starts
    ElevatedProgram program() const { return {path, sealed.get()}; }
  };
  base::Result<Helper> prepareHelper();
  base::Error runElevatedMode(const base::Context& ctx, const std::string& app_path,
                              const std::string& journal_path);
  // After the session's worker has exited: its journal, if it left one, resolved by the
  // one-shot recovery run.
  base::Error recoverAfterWorkerExit(const base::Context& ctx, const std::string& app_path,
                                     const std::string& journal_path);
  base::Result<int> shellExecuteAndWait(const base::Context& ctx, const ElevatedProgram& program,
                                        const std::vector<std::string>& args);
  base::Error finishActiveSession(std::string_view action);
  // finishActiveSession, or, when the session's worker is seen to have exited, the one-shot
  // recovery run over its journal (*by_recovery then set, and *worker_end to how the worker
  // ended, as workerEnd says it).
  base::Error finishOrRecover(const base::Context& ctx, std::string_view action, const std::string& app_path,
                              const std::string& journal_path, bool* by_recovery,
                              std::string* worker_end = nullptr);
  base::Error connectWorker(const base::Context& ctx);
  base::Result<transactionSessionStatus> reconcileSessionReceipt();
  base::Result<transactionSessionStatus> waitForSessionStatus(const base::Context& ctx,
                                                              int64_t sequence,
                                                              std::chrono::nanoseconds limit);
  // How the session's worker ended, once it has ("was ended by signal 9 (Killed)"); empty
  // while it runs.
  std::string workerEnd();
  base::Error writeSessionCommand(int64_t sequence, std::string_view action);
  void cleanupSession(bool terminate = false);

  std::string helper_path_;
  InstallLocations at_;
  ElevatedStarter& starter_;
  ReleaseTrust& trust_;
  std::string temp_dir_;
  ApplyRuntimeLimits limits_;
  std::unique_ptr<Session> session_;
  bool owned_session_ = false;
  bool worker_gone_ = false;  // the last session's worker never started or was seen to exit
  bool resolved_without_session_ = false;  // by the recovery run, or nothing to resolve
  bool stopped_application_ = false;
};

base::Result<std::unique_ptr<applyRuntime>> newApplyRuntime(const std::string& helper_path,
                                                            const InstallLocations& at,
                                                            ElevatedStarter& starter,
                                                            ReleaseTrust& trust,
                                                            const std::string& temp_dir,
                                                            ApplyRuntimeLimits limits = {});

}  // namespace ombrel::update
