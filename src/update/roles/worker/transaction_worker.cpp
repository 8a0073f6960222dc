#include "update/roles/worker/transaction_worker.h"

#include "base/text/quote.h"
#include "update/transaction/durability_barrier.h"
#include "update/durable/operation_lock.h"
#include "update/transaction/platform_snapshot.h"
#include "update/roles/channel/session_protocol.h"
#include "update/durable/state_dirs.h"
#include "update/transaction/transaction_engine.h"

namespace ombrel::update {
namespace {

using base::Error;
using namespace std::chrono_literals;
namespace phase = session_phase;
namespace action = session_action;

constexpr std::string_view kFailed = "Ombrel Updater failed: ";
constexpr std::string_view kInstallWarning = "Ombrel Updater installation warning: ";
constexpr std::string_view kTransactionWarning = "Ombrel Updater transaction warning: ";
constexpr std::string_view kCleanupWarning = "Ombrel Updater cleanup warning: ";

bool Provisional(std::string_view p) {
  return p == phase::kInstalledPendingHealth || p == phase::kRollbackPending;
}

struct Worker {
  const base::Context& ctx;
  platform::UniqueFd* pipe;
  const WorkerSession& s;
  WorkerRuntime& rt;
  const TransactionMachine& m;
  std::ostream& err;

  const std::string& App() const { return s.command.Apply.AppPath; }
  const std::string& Journal() const { return s.command.JournalPath; }

  void Print(std::string_view form, const Error& e) const {
    if (e) err << form << e.Message() << "\n";
  }

  Error Write(int64_t sequence, std::string_view p, std::string_view code) const {
    if (pipe == nullptr || !*pipe) return Error::New("updater session pipe is closed");
    FdSessionWriter writer(pipe->get());
    return writeWorkerSessionStatus(&writer, {0, s.command.SessionToken, s.transaction_id, sequence,
                                              std::string(p), std::string(code)});
  }

  int Fail(int64_t sequence, std::string_view p, std::string_view code, Error failure) const {
    Error written = Write(sequence, p, code);
    Print(kFailed, base::Join(std::move(failure), std::move(written)));
    return 1;
  }

  Error ReadCommand(int64_t sequence, transactionSessionCommand* c) const {
    TRY(readTransactionSessionMessageWithTimeout(ctx, pipe, c, s.command_limit));
    return checkWorkerSessionCommand({s.command.SessionToken, s.transaction_id}, *c, sequence);
  }

  // Never cut short: the context it runs under is not the worker's.
  Error RollBackSession() const {
    TRY_WRAP(rt.WaitForAppExit(App()), "stop replacement Ombrel before rollback");
    return recoverInterruptedTransactionWithReceipt(Journal(), App(), s.registered_updater, m);
  }

  // The phase the session is in after a successful roll-back, as the journal says it: a
  // journal that was already finalising is committed by the recovery, not rolled back.
  std::string PhaseAfterRollBack(Error* failure) const {
    auto j = ReadTransactionJournal(Journal(), m.at);
    if (!j) {
      *failure = base::Wrap(j.error(), "read transaction journal after rollback");
      return std::string(phase::kRollbackPending);
    }
    if (!*j || (*j)->Phase == kPhaseRolledBack) return std::string(phase::kRolledBack);
    if ((*j)->Phase == kPhaseCommitted) return std::string(phase::kCommitted);
    *failure = Error::Format("transaction journal is in phase {} after rollback", base::Quote((*j)->Phase));
    return std::string(phase::kRollbackPending);
  }

  // The coordinator is gone (its pipe failed) with the session in phase p: a provisional
  // installation is rolled back, and what the coordinator would have recorded and restarted
  // is done for its user. asked_rollback: the coordinator had asked for the roll-back (its new
  // application failed to start).
  Error CoordinatorLost(std::string p, bool asked_rollback) const {
    const std::string at = p;
    Error undone;
    if (Provisional(p)) {
      undone = RollBackSession();
      p = undone ? std::string(phase::kRollbackPending) : PhaseAfterRollBack(&undone);
    }
    Error note = LostCoordinatorNote(at, p, asked_rollback);
    if (!s.user) return base::Join(std::move(note), std::move(undone));
    LostCoordinatorOutcome out;
    out.marker.version = s.command.Apply.Version;
    out.marker.status = "failed";
    if (p == phase::kCommitted || p == phase::kAcknowledged) {
      out.marker.status = "success";
      out.restart = true;
    } else if (p == phase::kUnresolved) {
      out.marker.errorCode = "finalisation_failed";
      out.marker.outcome = "finalisation_pending";
    } else if (p == phase::kRolledBack || p == phase::kAborted) {
      // Put back because the coordinator went away (killed, say), not because an installer failed.
      out.marker.errorCode = asked_rollback ? "restart_failed" : "update_interrupted";
      out.marker.outcome = "restored";
      out.restart = true;
    } else {
      // The machine may hold a half-done installation: nothing is started on it.
      out.marker.errorCode = out.marker.outcome = std::string(kRecoveryFailedCode);
    }
    Error finished = base::Wrap(rt.finishForLostCoordinator(*s.user, App(), s.command.Apply.MarkerPath, out),
                                "finish the update for its user");
    // Recorded for the user, the outcome needs its receipt no more: nobody is left to
    // acknowledge it.
    Error acknowledged;
    if (!finished && (p == phase::kCommitted || p == phase::kRolledBack)) {
      acknowledged = base::Wrap(acknowledgeWorkerTransactionReceipt(s, p, m), "acknowledge the outcome for its user");
    }
    return base::Join(std::move(note), std::move(undone), std::move(finished), std::move(acknowledged));
  }

  // What became of the update once its coordinator was gone, in words for the log: the marker
  // can only name the step that did not finish, and a coordinator that was interrupted is no
  // failure of the installer.
  static Error LostCoordinatorNote(std::string_view at, std::string_view now, bool asked_rollback) {
    std::string_view done;
    if (now == phase::kCommitted || now == phase::kAcknowledged) {
      done = "the new version is installed and committed";
    } else if (now == phase::kUnresolved) {
      done = "the new version is installed but its commit is unfinished";
    } else if (now == phase::kRolledBack || now == phase::kAborted) {
      done = asked_rollback            ? "the previous installation was put back, as the coordinator had asked"
             : at == phase::kAborted ? "the update was interrupted before it changed anything"
                                     : "the update was interrupted, so the previous installation was put back";
    } else {
      done = "the update was interrupted, and the previous installation could not be put back";
    }
    return Error::Format("the update's coordinator went away while the transaction was in phase {}; {}",
                         base::Quote(at), done);
  }

  int TerminalLoop(std::string p, std::string code) const {
    if (Error written = Write(1, p, code)) {
      Print(kFailed, base::Join(std::move(written), CoordinatorLost(p, false)));
      return 1;
    }
    bool asked_rollback = false;
    for (int64_t n = 2;; ++n) {
      transactionSessionCommand c;
      if (Error read = ReadCommand(n, &c)) {
        Print(kFailed, base::Join(std::move(read), CoordinatorLost(p, asked_rollback)));
        return 1;
      }
      Error failure;
      if (c.action == action::kCommit) {
        if (p == phase::kInstalledPendingHealth || p == phase::kUnresolved) {
          // What the commit could not delete is said as it happens, and does not undo it.
          TransactionMachine committing = m;
          committing.left_behind = [this](const Error& e) { Print(kCleanupWarning, e); };
          failure = finaliseInstalledTransaction(Journal(), App(), s.registered_updater, true, committing);
          p = failure ? phase::kUnresolved : phase::kCommitted;
        } else {
          failure = Error::Format("cannot commit elevated transaction in phase {}", base::Quote(p));
        }
      } else if (c.action == action::kRollback) {
        asked_rollback = true;
        if (p != phase::kCommitted) {
          failure = RollBackSession();
          p = failure ? std::string(phase::kRollbackPending) : PhaseAfterRollBack(&failure);
        } else {
          failure = Error::New("cannot roll back a committed elevated transaction");
        }
      } else if (p == phase::kCommitted || p == phase::kRolledBack) {
        failure = acknowledgeWorkerTransactionReceipt(s, p, m);
        if (!failure) p = phase::kAcknowledged;
      } else {
        failure = Error::Format("cannot acknowledge elevated transaction in phase {}", base::Quote(p));
      }
      Print(kTransactionWarning, failure);
      code = p == phase::kUnresolved || p == phase::kRollbackPending ? std::string(kRecoveryFailedCode) : "";
      if (Error written = Write(n, p, code)) {
        // Acknowledged, the coordinator had recorded the outcome already.
        Error finished = p == phase::kAcknowledged ? Error() : CoordinatorLost(p, asked_rollback);
        Print(kFailed, base::Join(std::move(failure), std::move(written), std::move(finished)));
        return 1;
      }
      if (p == phase::kAcknowledged) return 0;
    }
  }

  int Install(const ApplyRequest& staged) const {
    InstallTransactionInputs in;
    in.ctx = &ctx;
    in.journal_path = Journal();
    in.runner = [this](const base::Context& c, const std::string& installer) -> Error {
      TRY(rt.runInstallerDirect(c, installer));
      return m.checks->validateInstalledRelease(App(), s.command.Apply.Version);
    };
    in.writer = WriteTransactionJournal;
    in.keep_receipt = true;
    in.transaction_id = s.transaction_id;
    in.request = staged;
    in.durability = [this](const TransactionJournal& j) {
      return makeInstalledTransactionStateDurable(j, m.at);
    };
    Error installed = runInstallTransactionWithIDAndDurability(in, m);
    if (!installed) return TerminalLoop(std::string(phase::kInstalledPendingHealth), "");
    Print(kInstallWarning, installed);
    auto j = ReadTransactionJournal(Journal(), m.at);
    if (!j) {
      return Fail(1, phase::kUnresolved, kRecoveryFailedCode,
                  base::Join(std::move(installed), j.error()));
    }
    if (!*j) {
      if (Error written = Write(1, phase::kAborted, kTransactionFailedCode)) {
        Print(kFailed, base::Join(std::move(written), CoordinatorLost(std::string(phase::kAborted), false)));
        return 1;
      }
      return 0;
    }
    if ((*j)->TransactionID != s.transaction_id) {
      return Fail(1, phase::kUnresolved, kRecoveryFailedCode,
                  Error::New("transaction journal identifier changed"));
    }
    const bool rolled_back = (*j)->Phase == kPhaseRolledBack;
    return TerminalLoop(std::string(rolled_back ? phase::kRolledBack : phase::kRollbackPending),
                        std::string(kTransactionFailedCode));
  }
};

// Runs f when it goes out of scope.
struct AtEnd {
  std::function<void()> f;
  ~AtEnd() {
    if (f) f();
  }
};

}  // namespace

Error acknowledgeWorkerTransactionReceipt(const WorkerSession& s, std::string_view session_phase,
                                          const TransactionMachine& m) {
  std::optional<TransactionJournal> j = TRY(ReadTransactionJournal(s.command.JournalPath, m.at));
  if (!j) return Error();
  TRY(validateTransactionTargets(s.command.Apply.AppPath, s.registered_updater, *j));
  if (j->TransactionID != s.transaction_id) {
    return Error::New("transaction receipt identifier does not match the active session");
  }
  const std::string_view want = session_phase == phase::kRolledBack ? kPhaseRolledBack : kPhaseCommitted;
  if (j->Phase != want) {
    return Error::Format("transaction receipt phase {} does not match session phase {}",
                         base::Quote(j->Phase), base::Quote(session_phase));
  }
  return acknowledgeTransactionOutcomeLocked(s.command.JournalPath, *j, m);
}

int runInstallTransactionSession(const base::Context& ctx, platform::UniqueFd* pipe,
                                 const WorkerSession& s, WorkerRuntime& rt,
                                 const TransactionMachine& m, std::ostream& err) {
  const Worker w{ctx, pipe, s, rt, m, err};
  const auto unprepared = [&](Error e) {
    return w.Fail(0, phase::kUnresolved, kTransactionFailedCode, std::move(e));
  };
  if (auto state = ensureMachineUpdaterStateDirectory(m.at); !state) return unprepared(state.error());
  // Held to the end, released after the staging folder is gone, the transaction's first.
  std::unique_ptr<updateOperationLock> coordinator;
  if (s.hold_coordinator_lock) {
    auto taken = acquireUpdateOperationLockWait(m.at, w.App(), "coordinator", 0ns);
    if (!taken) return unprepared(taken.error());
    coordinator = std::move(*taken);
  }
  auto lock = acquireUpdateOperationLockWait(m.at, w.App(), kTransactionLockScope, 0ns);
  if (!lock) return unprepared(lock.error());
  // A damaged journal is an interrupted update that nothing here can resolve: refused before
  // anything changes, so the coordinator restores and restarts the application at once.
  if (auto j = ReadTransactionJournal(w.Journal(), m.at); !j && base::As<DamagedJournalError>(j.error())) {
    return w.Fail(0, phase::kAborted, "", describeDamagedJournal(w.Journal(), j.error()));
  }
  if (Error e = rt.cleanupStaleInstallerStaging()) {
    return unprepared(base::Wrap(e, "clean stale installer staging"));
  }
  auto shortcuts = platformShortcutPaths(m.at);
  if (!shortcuts) return unprepared(base::Wrap(shortcuts.error(), "locate installer-owned shortcuts"));
  std::vector<std::string> shortcut_paths;
  for (const auto& t : *shortcuts) shortcut_paths.push_back(t.path.string());
  if (Error e = rt.cleanupOwnedTransactionResidue(w.Journal(), w.App(), s.registered_updater,
                                                  shortcut_paths)) {
    return unprepared(base::Wrap(e, "clean stale transaction residue"));
  }
  auto staged = rt.stageVerifiedInstaller(s.command.Apply);
  if (!staged) return unprepared(staged.error());
  const AtEnd remove_staging{staged->cleanup};
  ApplyRequest request = staged->request;
  request.UpdaterPath = s.registered_updater;

  if (Error written = w.Write(0, phase::kPrepared, "")) {
    w.Print(kFailed, base::Join(std::move(written), w.CoordinatorLost(std::string(phase::kAborted), false)));
    return 1;
  }
  transactionSessionCommand first;
  Error read = w.ReadCommand(1, &first);
  if (read || first.action == action::kRollback) {
    Error written = w.Write(1, phase::kAborted, "");
    if (!read && !written) return 0;
    // Nothing was changed, but the coordinator that closed the application is gone.
    Error finished = written ? w.CoordinatorLost(std::string(phase::kAborted), false) : Error();
    w.Print(kFailed, base::Join(std::move(read), std::move(written), std::move(finished)));
    return 1;
  }
  if (first.action != action::kInstall) {
    return w.Fail(1, phase::kUnresolved, kTransactionFailedCode,
                  Error::Format("unexpected initial transaction action {}", base::Quote(first.action)));
  }
  return w.Install(request);
}

}  // namespace ombrel::update
