#include "update/roles/apply/apply_runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/errors/barrier.h"
#include "base/text/quote.h"
#include "base/crypto/random.h"
#include "platform/process/program_spawn.h"
#include "update/durable/helper_files.h"
#include "update/installer/installer_launch.h"
#include "update/durable/locations.h"
#include "update/roles/trust/process_checks.h"
#include "update/roles/trust/worker_checks.h"
#include "update/durable/path_rules.h"
#include "update/roles/channel/secure_pipe.h"
#include "update/transaction/transaction_journal.h"

extern char** environ;

namespace ombrel::update {
namespace {

using base::Error;
using Clock = std::chrono::steady_clock;
namespace phase = session_phase;
namespace action = session_action;

// Where the started program finds its sealed copy: the first descriptor past the standard three.
constexpr int kSealedProgramFd = 3;

class SystemStarter final : public ElevatedStarter {
 public:
  explicit SystemStarter(std::string elevation_program) : elevation_program_(std::move(elevation_program)) {}

  base::Result<ElevatedProcess> Start(const ElevatedProgram& program, const std::vector<std::string>& args,
                                      std::string_view secret) override {
    if (program.sealed < 0) return base::Failf("start elevated process: the program has no sealed copy");
    platform::UniqueFd secret_fd = TRY(shareSecretWithChild(secret));
    // Both moved above the numbers they are given in the child, so neither step overwrites the other.
    platform::UniqueFd secret_high(::fcntl(secret_fd.get(), F_DUPFD_CLOEXEC, 10));
    platform::UniqueFd sealed_high(::fcntl(program.sealed, F_DUPFD_CLOEXEC, 10));
    if (!secret_high || !sealed_high) return base::Failf("start elevated process: {}", std::strerror(errno));
    // Started by its descriptor: exec opens the sealed copy, so what runs is what was checked. The
    // elevation prompt marks every descriptor above the standard three close-on-exec, which for
    // a compiled program takes effect only once its image is loaded.
    const std::string sealed_path = "/proc/self/fd/" + std::to_string(kSealedProgramFd);
    const bool prompt = geteuid() != 0;
    std::vector<std::string> argv_text;
    if (prompt) argv_text.push_back("pkexec");
    argv_text.push_back(sealed_path);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    platform::ProgramSpawn spec;
    spec.argv = std::move(argv_text);
    if (prompt) spec.argv.front() = elevation_program_;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) spec.env.emplace_back(*e);
    spec.fds = {{secret_high.get(), kSessionSecretFd}, {sealed_high.get(), kSealedProgramFd}};
    const pid_t pid = TRY_WRAP(platform::SpawnProgram(spec), "start elevated process");
    ElevatedProcess p;
    p.pid = pid;
    auto ended = std::make_shared<bool>(false);
    auto code = std::make_shared<int>(-1);
    p.wait = [pid, ended, code](std::chrono::nanoseconds limit) -> Error {
      if (limit <= std::chrono::nanoseconds::zero()) return Error::New("process wait timeout must be positive");
      const auto deadline = Clock::now() + limit;
      while (!*ended) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
          *ended = true;
          *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          break;
        }
        if (r < 0 && errno == ECHILD) {
          *ended = true;
          break;
        }
        if (Clock::now() >= deadline) return ErrProcessStillRunning();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      return Error();
    };
    p.terminate = [pid, ended] {
      if (!*ended) kill(pid, SIGKILL);
    };
    p.exit_code = [ended, code]() -> base::Result<int> {
      if (!*ended) return base::Failf("process is still running");
      return *code;
    };
    return p;
  }

 private:
  std::string elevation_program_;
};

}  // namespace

const Error& ErrProcessStillRunning() {
  static const Error err = Error::New("process did not stop in time");
  return err;
}

ElevatedStarter& SystemElevatedStarter() {
  static SystemStarter starter{std::string(ElevationProgram())};
  return starter;
}

std::unique_ptr<ElevatedStarter> NewElevatedStarter(std::string elevation_program) {
  return std::make_unique<SystemStarter>(std::move(elevation_program));
}

struct applyRuntime::Session {
  ElevatedProcess process;
  SecurePipeServer pipe;
  std::string pipe_name;
  TransactionSession ids;  // the token, and the worker's transaction id from status 0
  std::string journal_path;
  std::string phase;
  int64_t command_sequence = 0;
  std::string remove_dir;  // the helper copy's folder, made for this session
};

applyRuntime::applyRuntime(std::string helper_path, InstallLocations at, ElevatedStarter& starter,
                           ReleaseTrust& trust, std::string temp_dir, ApplyRuntimeLimits limits)
    : helper_path_(std::move(helper_path)),
      at_(std::move(at)),
      starter_(starter),
      trust_(trust),
      temp_dir_(std::move(temp_dir)),
      limits_(limits) {}

namespace {

void RemoveFolder(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

base::Result<applyRuntime::Helper> applyRuntime::prepareHelper() {
  Helper h{helper_path_, "", {}};
  // Already a helper copy: started as it is, never removed here.
  if (!PathBase(PathDir(helper_path_)).starts_with(kHelperDirPrefix)) {
    h.path = TRY_WRAP(CopyUpdaterHelper(helper_path_, temp_dir_), "prepare elevated updater worker");
    h.remove_dir = PathDir(h.path);
  }
  // The copy is in its user's reach: what is checked and started is a sealed copy of its bytes,
  // named after it so that the started worker knows which helper copy it is.
  auto lock = lockExecutableForLaunch(h.path, h.path);
  Error refused = lock ? Error() : base::Wrap(lock.error(), "seal elevated updater worker");
  if (!refused) {
    refused = base::Wrap(trust_.VerifySealedSignature(lock->view, lock->signature_view),
                         "reject untrusted elevated updater worker");
  }
  if (!refused) refused = trust_.VerifyUpdaterIdentity(h.path);
  if (refused) {
    RemoveFolder(h.remove_dir);
    return base::Fail(refused);
  }
  h.sealed = std::move(lock->sealed);
  ::fcntl(h.sealed.get(), F_SETFD, FD_CLOEXEC);
  return h;
}

applyRuntime::~applyRuntime() {
  if (session_) cleanupSession();
}

base::Result<std::unique_ptr<applyRuntime>> newApplyRuntime(const std::string& helper_path,
                                                            const InstallLocations& at,
                                                            ElevatedStarter& starter,
                                                            ReleaseTrust& trust,
                                                            const std::string& temp_dir,
                                                            ApplyRuntimeLimits limits) {
  TRY(validateAbsolutePath("updater helper path", helper_path));
  return std::make_unique<applyRuntime>(CleanPath(helper_path), at, starter, trust, temp_dir, limits);
}

std::string applyRuntime::Phase() const { return session_ ? session_->phase : std::string(); }

void applyRuntime::cleanupSession(bool terminate) {
  std::unique_ptr<Session> s = std::move(session_);
  if (!s) return;
  if (terminate && s->process.terminate) s->process.terminate();
  s->pipe.Close();
  const bool ended = s->process.wait && !s->process.wait(limits_.process_wait);
  worker_gone_ = ended;
  // A copy whose worker is still running stays for the stale clean-up.
  if (ended) RemoveFolder(s->remove_dir);
}

Error applyRuntime::writeSessionCommand(int64_t sequence, std::string_view a) {
  if (!session_ || !session_->pipe.connection) return Error::New("no elevated updater transaction is active");
  FdSessionWriter w(session_->pipe.connection.get());
  return writeTransactionSessionMessage(
      &w, transactionSessionCommand{kSessionProtocolVersion, session_->ids.token,
                                    session_->ids.transaction_id, sequence, std::string(a)});
}

base::Result<transactionSessionStatus> applyRuntime::waitForSessionStatus(
    const base::Context& ctx, int64_t sequence, std::chrono::nanoseconds limit) {
  if (!session_) return base::Failf("no elevated updater transaction is active");
  transactionSessionStatus status;
  if (Error e = readTransactionSessionMessageWithTimeout(ctx, &session_->pipe.connection, &status, limit)) {
    // The session's time-out text speaks for the worker, who waits on the coordinator; here it
    // is the coordinator that gave up on the worker.
    if (!base::Is(e, errSessionReadTimedOut())) {
      const std::string end = ctx.IsDone() ? std::string() : workerEnd();
      if (end.empty()) return base::Fail(std::move(e));
      return base::Fail(base::Wrap(std::move(e), "the elevated updater " + end + " before it answered"));
    }
    return base::Failf("the coordinator stopped waiting for the elevated updater after {} s",
                       std::chrono::duration<double>(limit).count());
  }
  TRY(checkSessionStatus(&session_->ids, status, sequence));
  return status;
}

std::string applyRuntime::workerEnd() {
  // The worker's end of the pipe goes with it: its exit follows, if late on a loaded machine, so
  // this waits as long as every other wait for the worker's exit.
  if (!session_->process.wait || !session_->process.exit_code || session_->process.wait(limits_.process_wait)) {
    return "";
  }
  auto code = session_->process.exit_code();
  if (!code) return "";
  // A started program's status, as a shell gives it: above 128 the signal that ended it.
  if (*code > 128) return fmt::format("was ended by signal {} ({})", *code - 128, ::strsignal(*code - 128));
  return fmt::format("ended with exit code {}", *code);
}

Error applyRuntime::PrepareElevatedTransaction(const base::Context& ctx, const ApplyRequest& request,
                                               const std::string& journal_path) {
  if (session_) return Error::New("an elevated updater transaction is already active");
  const Helper helper = TRY(prepareHelper());
  auto token = newTransactionSessionToken();
  auto created = token ? createTransactionSessionPipe(*token) : base::Result<TransactionSessionPipe>();
  if (!token || !created) {
    RemoveFolder(helper.remove_dir);
    return token ? created.error() : token.error();
  }
  TransactionSessionPipe pipe = std::move(*created);
  auto s = std::make_unique<Session>();
  s->pipe = std::move(pipe.pipe);
  s->pipe_name = pipe.name;
  s->ids = {*token, ""};
  s->journal_path = journal_path;
  s->remove_dir = helper.remove_dir;
  const std::vector<std::string> args =
      request.SessionCommandArgs(pipe.name, int64_t(getpid()), journal_path);
  owned_session_ = true;
  auto started = starter_.Start(helper.program(), args, encodeTransactionSessionSecret({*token, pipe.key}));
  if (!started) {
    worker_gone_ = true;
    RemoveFolder(helper.remove_dir);
    return base::Wrap(started.error(), "start elevated updater transaction");
  }
  s->process = std::move(*started);
  session_ = std::move(s);
  if (Error e = connectWorker(ctx)) {
    cleanupSession(true);
    return e;
  }
  auto status = waitForSessionStatus(ctx, 0, limits_.prepared);
  if (!status) {
    cleanupSession(true);
    return base::Wrap(status.error(), "prepare elevated updater transaction");
  }
  if (status->phase != phase::kPrepared) {
    // Refused before anything changed: there is nothing to recover.
    const bool aborted = status->phase == phase::kAborted;
    cleanupSession();
    if (aborted) resolved_without_session_ = true;
    return Error::Format("elevated updater preparation ended in phase {}", base::Quote(status->phase));
  }
  session_->phase = status->phase;
  return Error();
}

Error applyRuntime::connectWorker(const base::Context& ctx) {
  // The worker is watched while it is awaited: one that ends first (a declined elevation prompt
  // exits 126) ends the wait at once, not at the connect limit.
  auto [watched, cancel] = base::WithCancel(ctx);
  std::atomic<bool> connected = false, exited = false;
  std::thread watcher = base::Thread("Update", [&, cancel = cancel] {
    while (!connected) {
      if (!session_->process.wait(std::chrono::milliseconds(100))) {
        exited = true;
        cancel();
        return;
      }
    }
  });
  Error e = connectTransactionSessionPipe(watched, &session_->pipe, uint32_t(session_->process.pid),
                                          limits_.connect);
  connected = true;
  watcher.join();
  if (e && exited) {
    auto code = session_->process.exit_code ? session_->process.exit_code() : base::Result<int>(-1);
    return Error::Format("elevated updater ended before it connected, with exit code {}{}", code ? *code : -1,
                         code && *code == 126 ? " (elevation was declined)" : "");
  }
  return e;
}

Error applyRuntime::RunElevatedTransaction(const base::Context& ctx, const ApplyRequest&,
                                           const std::string& journal_path) {
  if (!session_ || session_->phase != phase::kPrepared) {
    return Error::New("elevated updater transaction was not prepared");
  }
  if (!samePath(journal_path, session_->journal_path)) {
    return Error::New("elevated updater journal changed after preparation");
  }
  if (Error e = writeSessionCommand(1, action::kInstall)) {
    cleanupSession();
    return e;
  }
  session_->command_sequence = 1;
  auto status = waitForSessionStatus(ctx, 1, limits_.install);
  if (!status) return base::Wrap(status.error(), "wait for elevated installation");
  session_->phase = status->phase;
  if (status->phase == phase::kInstalledPendingHealth) return Error();
  Error ended = Error::Format("elevated installation ended in phase {} with code {}",
                              base::Quote(status->phase), base::Quote(status->errorCode));
  if (status->phase == phase::kAborted) cleanupSession();
  return ended;
}

base::Result<transactionSessionStatus> applyRuntime::reconcileSessionReceipt() {
  if (!session_ || session_->ids.transaction_id.empty()) {
    return base::Failf("no elevated updater session receipt can be reconciled");
  }
  std::optional<TransactionJournal> j = TRY(ReadTransactionJournal(session_->journal_path, at_));
  if (!j) return base::Failf("elevated updater journal disappeared before acknowledgement");
  if (j->TransactionID != session_->ids.transaction_id) {
    return base::Failf("elevated updater journal identifier does not match the active session");
  }
  transactionSessionStatus s{kSessionProtocolVersion, session_->ids.token, session_->ids.transaction_id,
                             session_->command_sequence, "", ""};
  if (j->Phase == kPhaseCommitted) {
    s.phase = phase::kCommitted;
  } else if (j->Phase == kPhaseRolledBack) {
    s.phase = phase::kRolledBack;
  } else if (j->Phase == kPhaseRollingBack) {
    s.phase = phase::kRollbackPending;
    s.errorCode = kRecoveryFailedCode;
  } else {
    return base::Failf("elevated updater journal remains non-terminal in phase {}", base::Quote(j->Phase));
  }
  return s;
}

Error applyRuntime::finishActiveSession(std::string_view a) {
  if (!session_) return Error::New("no elevated updater transaction is active");
  if (a == action::kCommit && session_->command_sequence == 0) {
    return Error::New("cannot commit an elevated transaction before installation");
  }
  const auto deadline = Clock::now() + limits_.retry;
  for (int64_t sequence = session_->command_sequence + 1;; ++sequence) {
    TRY(writeSessionCommand(sequence, a));
    session_->command_sequence = sequence;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Error::New("elevated updater transaction retry deadline expired");
    // The caller's cancellation does not cut a commit or a roll-back short.
    auto status = waitForSessionStatus(base::Context::Background(), sequence,
                                       std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    if (!status) {
      auto receipt = reconcileSessionReceipt();
      if (!receipt) return base::Join(status.error(), receipt.error());
      status = *receipt;
    }
    session_->phase = status->phase;
    if (a == action::kCommit && status->phase == phase::kCommitted) return Error();
    if (a == action::kRollback) {
      if (status->phase == phase::kAborted || status->phase == phase::kRolledBack) return Error();
      if (status->phase == phase::kRollbackPending && session_->pipe.connection) continue;
    }
    return Error::Format("elevated updater {} ended in phase {} with code {}", a,
                         base::Quote(status->phase), base::Quote(status->errorCode));
  }
}

const Error& errCommitRolledBackByRecovery() {
  static const Error e =
      Error::New("the elevated updater ended before its commit, and the recovery put the previous installation back");
  return e;
}

Error applyRuntime::RunElevatedFinalise(const base::Context& ctx, const std::string& app_path,
                                        const std::string& journal_path) {
  if (!session_) return Error::New("transaction finalisation requires the original elevated updater session");
  // The installed application's file, to tell afterwards whether a recovery kept it: a roll-back
  // puts the previous folder back, whose file is another (whatever its bytes; a release may ship
  // the same application with other models).
  struct stat installed {};
  const bool known = ::stat(app_path.c_str(), &installed) == 0;
  // A finalising journal the recovery commits, an earlier one it rolls back.
  bool by_recovery = false;
  std::string worker_end;
  TRY(finishOrRecover(ctx, action::kCommit, app_path, journal_path, &by_recovery, &worker_end));
  if (!by_recovery) return Error();
  struct stat now {};
  if (known && ::stat(app_path.c_str(), &now) == 0 && now.st_dev == installed.st_dev && now.st_ino == installed.st_ino) {
    stopped_application_ = true;  // committed: the new application runs again once acknowledged
    return Error();
  }
  // Said with how the worker ended, so a kill is never read as the installer's failure.
  if (worker_end.empty()) return errCommitRolledBackByRecovery();
  return base::WrapWithMessage(errCommitRolledBackByRecovery(),
                               "the elevated updater " + worker_end +
                                   " before its commit, and the recovery put the previous installation back");
}

Error applyRuntime::finishOrRecover(const base::Context& ctx, std::string_view a, const std::string& app_path,
                                    const std::string& journal_path, bool* by_recovery,
                                    std::string* worker_end) {
  Error finished = finishActiveSession(a);
  if (!finished || !session_) return finished;
  // A worker that died mid-transaction answers no more; once it is seen to have exited, the
  // one-shot recovery run takes over its journal (and closes the application first).
  if (!session_->process.wait || session_->process.wait(limits_.process_wait)) return finished;
  if (worker_end != nullptr) *worker_end = workerEnd();
  cleanupSession();
  if (Error recovered = recoverAfterWorkerExit(ctx, app_path, journal_path)) {
    return base::Join(std::move(finished), std::move(recovered));
  }
  *by_recovery = true;
  return Error();
}

Error applyRuntime::RunElevatedRecovery(const base::Context& ctx, const std::string& app_path,
                                        const std::string& journal_path) {
  if (session_) {
    if (session_->phase == phase::kCommitted) {
      return Error::New("committed elevated transaction cannot be recovered");
    }
    if (session_->phase == phase::kAborted || session_->phase == phase::kRolledBack) return Error();
    bool by_recovery = false;
    return finishOrRecover(ctx, action::kRollback, app_path, journal_path, &by_recovery);
  }
  if (owned_session_) {
    if (resolved_without_session_) return Error();
    if (worker_gone_) return recoverAfterWorkerExit(ctx, app_path, journal_path);
    return Error::New(
        "the original elevated updater session ended before recovery; use the standalone updater to "
        "resolve its journal");
  }
  std::optional<TransactionJournal> j = TRY(ReadTransactionJournal(journal_path, at_));
  if (!j) return Error();
  return runElevatedMode(ctx, app_path, journal_path);
}

Error applyRuntime::recoverAfterWorkerExit(const base::Context& ctx, const std::string& app_path,
                                           const std::string& journal_path) {
  // The journal is root's to read; that it is there is anyone's to see. None: the worker
  // changed nothing (it never started, was declined, or ended before installing).
  struct stat st {};
  if (::lstat(journal_path.c_str(), &st) != 0 && errno == ENOENT) {
    resolved_without_session_ = true;
    return Error();
  }
  TRY_WRAP(runElevatedMode(ctx, app_path, journal_path), "recover after the elevated updater exited");
  resolved_without_session_ = true;
  return Error();
}

base::Result<int> applyRuntime::shellExecuteAndWait(const base::Context& ctx, const ElevatedProgram& program,
                                                    const std::vector<std::string>& args) {
  TRY(ctx.Err());
  ElevatedProcess p = TRY_WRAP(starter_.Start(program, args, ""), "start elevated updater");
  // The helper is not ended when the limit passes: it may be mid-recovery.
  const auto deadline = Clock::now() + limits_.recovery_run;
  while (true) {
    Error waited = p.wait(std::chrono::milliseconds(250));
    if (!waited) return TRY_WRAP(p.exit_code(), "read elevated updater exit code");
    if (!base::Is(waited, ErrProcessStillRunning())) {
      return base::Fail(base::Wrap(waited, "wait for elevated updater"));
    }
    if (ctx.IsDone()) return base::Fail(base::Wrap(ctx.Err(), "wait for elevated updater"));
    if (Clock::now() >= deadline) {
      return base::Failf("wait for elevated updater: context deadline exceeded");
    }
  }
}

Error applyRuntime::runElevatedMode(const base::Context& ctx, const std::string& app_path,
                                    const std::string& journal_path) {
  const Helper helper = TRY(prepareHelper());
  struct Remove {
    std::string dir, file;
    ~Remove() {
      if (!file.empty()) unlink(file.c_str());
      RemoveFolder(dir);
    }
  } remove{helper.remove_dir, ""};
  const std::string hex = TRY_WRAP(base::RandomHex(12), "create elevated result path");
  const std::string result =
      PathDir(helper.path) + "/" + std::string(kHelperResultPrefix) + hex + ".json";
  const int fd = open(result.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error::Format("create elevated result path: {}", std::strerror(errno));
  if (close(fd) != 0) return Error::Format("close elevated result placeholder: {}", std::strerror(errno));
  unlink(result.c_str());
  remove.file = result;
  ApplyRequest request;
  request.AppPath = app_path;
  const std::vector<std::string> args =
      request.CommandArgs(kModeRecoverTransaction, result, journal_path, "");
  const int code = TRY(shellExecuteAndWait(ctx, helper.program(), args));
  auto outcome = ReadHelperResult(result);
  if (!outcome) {
    return base::Wrapf(outcome.error(), "read elevated updater result after exit code {}", code);
  }
  if (code != 0 || !outcome->success) {
    return Error::Format("elevated updater failed with code {} and exit code {}", outcome->errorCode, code);
  }
  return Error();
}

Error applyRuntime::AcknowledgeElevatedOutcome(const base::Context& ctx, const std::string& app_path,
                                               const std::string& journal_path) {
  // The recovery run acknowledged what it resolved: nothing is left to acknowledge.
  if (!session_ && resolved_without_session_) return Error();
  if (!session_) return Error::New("no elevated updater outcome is available to acknowledge");
  if (!samePath(journal_path, session_->journal_path)) {
    return Error::New("elevated updater journal changed before acknowledgement");
  }
  TRY(validateAppPath(app_path));
  if (session_->phase != phase::kCommitted && session_->phase != phase::kRolledBack) {
    return Error::Format("cannot acknowledge elevated updater phase {}", base::Quote(session_->phase));
  }
  const int64_t sequence = session_->command_sequence + 1;
  base::Result<transactionSessionStatus> status;
  if (Error written = writeSessionCommand(sequence, action::kAcknowledge)) {
    status = base::Fail(std::move(written));
  } else {
    session_->command_sequence = sequence;
    status = waitForSessionStatus(ctx, sequence, limits_.acknowledge);
  }
  if (!status) {
    auto j = ReadTransactionJournal(session_->journal_path, at_);
    if (!j || j->has_value()) {
      Error lost = base::Join(status.error(), j ? Error() : j.error());
      // A worker that died before acknowledging: the recovery run acknowledges its receipt.
      if (!session_->process.wait || session_->process.wait(limits_.process_wait)) return lost;
      cleanupSession();
      if (Error recovered = recoverAfterWorkerExit(ctx, app_path, journal_path)) {
        return base::Join(std::move(lost), std::move(recovered));
      }
      // The recovery run closes the application before it resolves the journal.
      stopped_application_ = true;
      return Error();
    }
  } else if (status->phase != phase::kAcknowledged) {
    return Error::Format("elevated updater acknowledgement ended in phase {}", base::Quote(status->phase));
  }
  cleanupSession();
  // A session that ended as it should leaves any later recovery to the console updater.
  worker_gone_ = false;
  return Error();
}

}  // namespace ombrel::update
