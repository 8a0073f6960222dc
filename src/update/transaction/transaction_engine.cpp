#include "update/transaction/transaction_engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/text/quote.h"

#include "base/text/trim.h"
#include "update/durable/durable_files.h"
#include "update/durable/operation_lock.h"
#include "update/transaction/platform_snapshot.h"

namespace ombrel::update {
namespace {

using base::Error;
using namespace std::chrono_literals;

std::string Quoted(std::string_view s) { return base::Quote(s); }

// Runs op under the "transaction" lock for app_path; a failed release is joined after op's error.
template <typename Op>
Error UnderLock(const TransactionMachine& machine, const std::string& app_path,
                std::string_view lock_message, Op op) {
  auto lock = acquireUpdateOperationLockWait(machine.at, app_path, kTransactionLockScope, 0ns);
  if (!lock) return base::Wrap(lock.error(), lock_message);
  Error err = op();
  return base::Join(std::move(err), (*lock)->Release());
}

Error CheckPaths(const std::string& journal_path, const std::string& app_path,
                 const std::string& updater_path) {
  TRY(validateAbsolutePath("transaction journal path", journal_path));
  TRY(validateAppPath(app_path));
  return validateExpectedUpdaterPath(updater_path);
}

struct Inspected {
  bool exists = false;
  bool folder = false;
  bool regular = false;
  Error err;
};

Inspected InspectPath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {false, false, false, Error::Format("lstat {}: {}", path, std::strerror(errno))};
  }
  return {true, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), Error()};
}

// Steps 8 to 11: the journal of a new transaction, nothing on disk changed.
base::Result<TransactionJournal> PrepareJournal(const InstallTransactionInputs& in,
                                                const std::string& id,
                                                const TransactionMachine& machine) {
  const ApplyRequest& req = in.request;
  TransactionJournal j;
  j.JournalVersion = kJournalVersion;
  j.TransactionID = id;
  j.AppPath = req.AppPath;
  j.Version = req.Version;
  j.Phase = kPhasePrepared;
  j.PlatformState = TRY_WRAP(captureTransactionPlatformState(req.AppPath, machine.at),
                             "capture installer-owned system state");
  const std::string app_dir = PathDir(req.AppPath);
  const Inspected dir = InspectPath(app_dir);
  if (dir.err) return base::Fail(base::Wrap(dir.err, "inspect application directory"));
  if (dir.exists && !dir.folder) return base::Failf("application directory is not a directory: {}", app_dir);
  if (dir.exists) {
    j.HadPreviousInstallation = true;
    const DirectoryIdentity identity =
        TRY_WRAP(directoryIdentities(app_dir), "identify previous installation directory");
    j.PreviousAppDirectoryID = identity.wide;
    const Inspected app = InspectPath(req.AppPath);
    if (app.err) return base::Fail(base::Wrap(app.err, "inspect previous application"));
    if (!app.exists) {
      j.PreviousAppKind = kPreviousAppMissing;
    } else if (app.regular) {
      j.PreviousAppKind = kPreviousAppRegular;
      j.PreviousAppSHA256 = TRY_WRAP(fileSHA256(req.AppPath), "hash previous installation");
    } else {
      j.PreviousAppKind = kPreviousAppNonRegular;
    }
    j.BackupPath = TRY(newTransactionBackupPath(PathDir(app_dir)));
  }
  if (!req.UpdaterPath.empty()) {
    j.UpdaterPath = CleanPath(req.UpdaterPath);
    const Inspected updater = InspectPath(j.UpdaterPath);
    if (updater.err) return base::Fail(base::Wrap(updater.err, "inspect installed updater"));
    if (updater.exists) {
      if (!updater.regular) return base::Failf("installed updater is not a regular file");
      j.HadPreviousUpdater = true;
      j.PreviousUpdaterSHA256 = TRY_WRAP(fileSHA256(j.UpdaterPath), "hash installed updater");
      j.UpdaterBackupPath = TRY(newUpdaterBackupPath(PathDir(in.journal_path)));
    }
  }
  return j;
}

// Steps 13 to 17, on the journal as it stands; j follows every change.
Error BackUpAndInstall(const InstallTransactionInputs& in, TransactionJournal& j,
                       const TransactionMachine& machine) {
  const std::string app_dir = PathDir(j.AppPath);
  // The updater is copied first: here it lives in the application folder, which the move
  // below takes away. A copy made before an interruption is harmless: roll-back copies the
  // same bytes back.
  if (j.HadPreviousUpdater) {
    TRY_WRAP(copyFileAtomic(j.UpdaterPath, j.UpdaterBackupPath, 0700), "back up installed updater");
  }
  if (j.HadPreviousInstallation) {
    TRY_WRAP(movePathDurable(app_dir, j.BackupPath), "move existing installation to backup");
    auto moved = directoryIdentityMatches(j.BackupPath, j.PreviousAppDirectoryID);
    if (!moved) {
      return base::Wrapf(moved.error(), "verify moved installation identity {}", Quoted(""));
    }
    if (!moved->matches) {
      return base::Wrapf(Error::New("moved installation identity changed"),
                         "verify moved installation identity {}", Quoted(moved->current));
    }
  }
  j.Phase = kPhaseBackedUp;
  TRY_WRAP(in.writer(in.journal_path, j), "write backed-up transaction journal");
  const base::Context background = base::Context::Background();
  Error ran = [&]() -> Error {
    TRY(in.runner(in.ctx ? *in.ctx : background, in.request.InstallerPath));
    TRY(validateInstalledApplication(j.AppPath));
    j.InstalledAppSHA256 = TRY(fileSHA256(j.AppPath));
    TRY(validateInstalledTransactionState(j, machine));
    TRY(in.durability(j));
    TRY(validateInstalledTransactionState(j, machine));
    return Error();
  }();
  TRY_WRAP(ran, "run installer");
  j.Phase = kPhaseInstalledPendingHealth;
  TRY_WRAP(in.writer(in.journal_path, j), "write installed transaction journal");
  return Error();
}

}  // namespace

Error validateExpectedUpdaterPath(std::string_view path) {
  if (base::TrimUnicodeSpace(path).empty()) return Error();
  TRY(validateAbsolutePath("expected updater path", path));
  if (!SameName(PathBase(path), HostPathRules().updater_name)) {
    return Error::Format("expected updater must be named {}", HostPathRules().updater_name);
  }
  return Error();
}

Error runInstallTransactionWithIDAndDurability(const InstallTransactionInputs& in,
                                               const TransactionMachine& machine) {
  const ApplyRequest& req = in.request;
  TRY_WRAP(req.Validate(), "validate apply request");
  TRY(validateAbsolutePath("transaction journal path", in.journal_path));
  if (!in.runner) return Error::New("installer runner is required");
  if (!in.writer) return Error::New("transaction journal writer is required");
  if (!in.durability) return Error::New("installed-state durability function is required");
  return UnderLock(machine, req.AppPath, "acquire installer transaction lock", [&]() -> Error {
    TRY_WRAP(recoverInterruptedTransactionLocked(in.journal_path, req.AppPath, req.UpdaterPath,
                                                 false, machine),
             "recover previous installer transaction");
    TRY_WRAP(VerifyFileSHA256(req.InstallerPath, req.Checksum), "verify installer");
    std::string id = in.transaction_id;
    if (id.empty()) {
      id = TRY(newTransactionID());
    } else if (id.size() != 64 || !isValidSHA256Hex(id)) {
      return Error::New("transaction identifier is invalid");
    }
    TransactionJournal j = TRY(PrepareJournal(in, id, machine));
    TRY_WRAP(in.writer(in.journal_path, j), "write prepared transaction journal");
    if (Error failed = BackUpAndInstall(in, j, machine)) {
      Error undone = rollBackTransaction(in.journal_path, PathDir(j.AppPath), in.writer,
                                         in.keep_receipt, j, machine);
      return base::Join(std::move(failed), std::move(undone));
    }
    return Error();
  });
}

Error rollBackTransaction(const std::string& journal_path, const std::string& app_dir,
                          const JournalWriter& writer, bool keep_receipt, TransactionJournal j,
                          const TransactionMachine& machine) {
  if (!writer) return Error::New("transaction journal writer is required");
  if (j.Phase == kPhaseCommitted || j.Phase == kPhaseFinalising) {
    return Error::Format("cannot roll back transaction in phase {}", Quoted(j.Phase));
  }
  if (j.Phase == kPhaseRolledBack && !verifyPreviousTransactionState(app_dir, j, machine)) {
    if (keep_receipt) return Error();
    return acknowledgeTransactionOutcomeLocked(journal_path, j, machine);
  }
  j.Phase = kPhaseRollingBack;
  TRY_WRAP(writer(journal_path, j), "write rolling-back transaction journal");
  TRY_WRAP(restoreTransactionState(app_dir, j, machine), "restore previous transaction state");
  TRY_WRAP(verifyPreviousTransactionState(app_dir, j, machine), "verify restored transaction state");
  j.Phase = kPhaseRolledBack;
  TRY_WRAP(writer(journal_path, j), "write rolled-back transaction receipt");
  if (keep_receipt) return Error();
  return acknowledgeTransactionOutcomeLocked(journal_path, j, machine);
}

Error finaliseInstalledTransaction(const std::string& journal_path, const std::string& app_path,
                                   const std::string& expected_updater_path, bool keep_receipt,
                                   const TransactionMachine& machine) {
  TRY(CheckPaths(journal_path, app_path, expected_updater_path));
  return UnderLock(machine, app_path, "acquire finalise transaction lock", [&]() -> Error {
    std::optional<TransactionJournal> j = TRY(ReadTransactionJournal(journal_path, machine.at));
    if (!j) return Error();
    TRY(validateTransactionTargets(app_path, expected_updater_path, *j));
    return finaliseInstalledTransactionLocked(journal_path, keep_receipt, std::move(*j), machine);
  });
}

Error finaliseInstalledTransactionLocked(const std::string& journal_path, bool keep_receipt,
                                         TransactionJournal j, const TransactionMachine& machine) {
  if (j.Phase != kPhaseInstalledPendingHealth && j.Phase != kPhaseFinalising &&
      j.Phase != kPhaseCommitted) {
    return Error::Format("cannot finalise transaction in phase {}", Quoted(j.Phase));
  }
  TRY_WRAP(validateInstalledTransactionState(j, machine), "validate health-acknowledged installation");
  const PlatformJournal platform{j.AppPath, j.JournalVersion, j.PlatformState};
  TRY_WRAP(makeInstalledTransactionPlatformStateDurable(platform, machine.at),
           "make installer-owned system state durable");
  TRY_WRAP(validateInstalledTransactionState(j, machine), "revalidate durable installation");
  if (j.Phase == kPhaseInstalledPendingHealth) {
    j.Phase = kPhaseFinalising;
    TRY_WRAP(WriteTransactionJournal(journal_path, j), "write finalising transaction journal");
  }
  if (j.Phase != kPhaseCommitted) {
    std::vector<Error> left;
    TRY_WRAP(removeTransactionBackups(j, &left), "remove transaction rollback files");
    TRY_WRAP(validateInstalledTransactionState(j, machine), "revalidate committed installation");
    j.Phase = kPhaseCommitted;
    TRY_WRAP(WriteTransactionJournal(journal_path, j), "write committed transaction receipt");
    // Told once the commit is recorded: what stays is the old release, of no more use.
    if (machine.left_behind) {
      for (const Error& e : left) {
        machine.left_behind(base::Wrap(e, "the previous installation's folder stays until a later update or "
                                          "the uninstaller removes it"));
      }
    }
  }
  if (keep_receipt) return Error();
  return acknowledgeTransactionOutcomeLocked(journal_path, j, machine);
}

namespace {

Error RecoverUnderLock(const std::string& journal_path, const std::string& app_path,
                       const std::string& updater_path, bool keep_receipt,
                       const TransactionMachine& machine) {
  TRY(CheckPaths(journal_path, app_path, updater_path));
  return UnderLock(machine, app_path, "acquire recovery transaction lock", [&] {
    return recoverInterruptedTransactionLocked(journal_path, app_path, updater_path, keep_receipt,
                                               machine);
  });
}

}  // namespace

Error RecoverInterruptedTransaction(const std::string& journal_path, const std::string& app_path,
                                    const std::string& expected_updater_path,
                                    const TransactionMachine& machine) {
  return RecoverUnderLock(journal_path, app_path, expected_updater_path, false, machine);
}

Error recoverInterruptedTransactionWithReceipt(const std::string& journal_path,
                                               const std::string& app_path,
                                               const std::string& expected_updater_path,
                                               const TransactionMachine& machine) {
  return RecoverUnderLock(journal_path, app_path, expected_updater_path, true, machine);
}

Error recoverInterruptedTransactionLocked(const std::string& journal_path,
                                          const std::string& app_path,
                                          const std::string& updater_path, bool keep_receipt,
                                          const TransactionMachine& machine) {
  std::optional<TransactionJournal> j = TRY(ReadTransactionJournal(journal_path, machine.at));
  if (!j) return Error();
  TRY(validateTransactionTargets(app_path, updater_path, *j));
  if (j->Phase == kPhaseCommitted || j->Phase == kPhaseFinalising) {
    return finaliseInstalledTransactionLocked(journal_path, keep_receipt, std::move(*j), machine);
  }
  return rollBackTransaction(journal_path, PathDir(app_path), WriteTransactionJournal,
                             keep_receipt, std::move(*j), machine);
}

Error acknowledgeTransactionOutcomeLocked(const std::string& journal_path,
                                          const TransactionJournal& j,
                                          const TransactionMachine& machine) {
  if (j.Phase == kPhaseCommitted) {
    TRY_WRAP(validateInstalledTransactionState(j, machine),
             "verify committed transaction before acknowledgement");
  } else if (j.Phase == kPhaseRolledBack) {
    TRY_WRAP(verifyPreviousTransactionState(PathDir(j.AppPath), j, machine),
             "verify rolled-back transaction before acknowledgement");
  } else {
    return Error::Format("cannot acknowledge transaction in phase {}", Quoted(j.Phase));
  }
  TRY_WRAP(removeTransactionBackups(j), "remove acknowledged transaction backups");
  return removeJournal(journal_path);
}

}  // namespace ombrel::update
