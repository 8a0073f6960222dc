#include "update/transaction/transaction_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "update/durable/durable_files.h"
#include "update/transaction/platform_snapshot.h"

namespace ombrel::update {
namespace {

using base::Error;

enum class Kind { kMissing, kRegular, kFolder, kOther, kError };

// What stands at path, links not followed.
Kind Inspect(const std::string& path, Error* err = nullptr) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Kind::kMissing;
    if (err) *err = Error::Format("inspect {}: {}", path, std::strerror(errno));
    return Kind::kError;
  }
  if (S_ISREG(st.st_mode)) return Kind::kRegular;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  return Kind::kOther;
}

PlatformJournal Platform(const TransactionJournal& j) {
  return {j.AppPath, j.JournalVersion, j.PlatformState};
}

bool IdentityMatches(const std::string& path, std::string_view stored) {
  auto m = directoryIdentityMatches(path, stored);
  return m && m->matches;
}

}  // namespace

bool previousInstallationMatches(const std::string& app_dir, const TransactionJournal& j) {
  if (!j.HadPreviousInstallation) return false;
  if (j.JournalVersion == kJournalVersion) {
    if (!IdentityMatches(app_dir, j.PreviousAppDirectoryID)) return false;
    const Kind at = Inspect(j.AppPath);
    if (j.PreviousAppKind == kPreviousAppMissing) return at == Kind::kMissing;
    if (j.PreviousAppKind == kPreviousAppRegular) {
      return !VerifyFileSHA256(j.AppPath, j.PreviousAppSHA256);
    }
    if (j.PreviousAppKind == kPreviousAppNonRegular) {
      return at == Kind::kFolder || at == Kind::kOther;
    }
    return false;
  }
  if (!j.PreviousAppSHA256.empty()) return !VerifyFileSHA256(j.AppPath, j.PreviousAppSHA256);
  if (Inspect(app_dir) != Kind::kFolder) return false;
  const Kind at = Inspect(j.AppPath);
  return at == Kind::kMissing || at == Kind::kFolder || at == Kind::kOther;
}

Error verifyPreviousTransactionState(const std::string& app_dir, const TransactionJournal& j,
                                     const TransactionMachine& machine) {
  if (j.HadPreviousInstallation) {
    if (!previousInstallationMatches(app_dir, j)) {
      return Error::New("previous application identity does not match");
    }
  } else {
    Error err;
    switch (Inspect(app_dir, &err)) {
      case Kind::kMissing:
        break;
      case Kind::kError:
        return base::Wrap(err, "inspect replacement application directory");
      default:
        return Error::New("replacement application directory still exists");
    }
  }
  if (!j.UpdaterPath.empty()) {
    if (j.HadPreviousUpdater) {
      TRY_WRAP(VerifyFileSHA256(j.UpdaterPath, j.PreviousUpdaterSHA256), "verify previous updater");
    } else {
      Error err;
      switch (Inspect(j.UpdaterPath, &err)) {
        case Kind::kMissing:
          break;
        case Kind::kError:
          return base::Wrap(err, "inspect new updater after rollback");
        default:
          return Error::New("new updater still exists after rollback");
      }
    }
  }
  return validatePreviousTransactionPlatformState(Platform(j), machine.at);
}

Error restoreBackup(const std::string& app_dir, const std::string& backup) {
  Error err;
  if (Inspect(backup, &err) == Kind::kError) return base::Wrap(err, "inspect previous installation backup");
  TRY_WRAP(removePathDurable(app_dir, true), "remove partial installation");
  TRY_WRAP(movePathDurable(backup, app_dir), "restore previous installation");
  return Error();
}

namespace {

Error RestoreApplication(const std::string& app_dir, const TransactionJournal& j) {
  if (!j.HadPreviousInstallation) return removePathDurable(app_dir, true);
  Error err;
  switch (Inspect(j.BackupPath, &err)) {
    case Kind::kMissing: {
      const bool provable = j.JournalVersion == kJournalVersion || !j.PreviousAppSHA256.empty() ||
                            j.Phase == kPhasePrepared;
      if (provable && previousInstallationMatches(app_dir, j)) return Error();
      return Error::New("application backup is missing and the previous installation identity does not match");
    }
    case Kind::kError:
      return base::Wrap(err, "inspect application backup");
    default:
      break;
  }
  if (j.JournalVersion == kJournalVersion && !IdentityMatches(j.BackupPath, j.PreviousAppDirectoryID)) {
    return Error::New("application backup identity does not match the previous installation");
  }
  TRY(restoreBackup(app_dir, j.BackupPath));
  if (!previousInstallationMatches(app_dir, j)) {
    return Error::New("restored application identity does not match the previous installation");
  }
  return Error();
}

Error RestoreUpdater(const TransactionJournal& j) {
  if (j.UpdaterPath.empty()) return Error();
  if (!j.HadPreviousUpdater) {
    return base::Wrap(removePathDurable(j.UpdaterPath, false), "remove newly installed updater");
  }
  Error err;
  switch (Inspect(j.UpdaterBackupPath, &err)) {
    case Kind::kMissing:
      if (!VerifyFileSHA256(j.UpdaterPath, j.PreviousUpdaterSHA256)) return Error();
      return Error::New("updater backup is missing and the previous updater identity does not match");
    case Kind::kError:
      return base::Wrap(err, "inspect updater backup");
    default:
      break;
  }
  // The backup is root's alone; the restored updater is a program every user runs again.
  TRY(copyFileAtomic(j.UpdaterBackupPath, j.UpdaterPath, 0755));
  return VerifyFileSHA256(j.UpdaterPath, j.PreviousUpdaterSHA256);
}

}  // namespace

Error restoreTransactionState(const std::string& app_dir, const TransactionJournal& j,
                              const TransactionMachine& machine) {
  Error app = RestoreApplication(app_dir, j);
  Error updater = RestoreUpdater(j);
  Error platform = restoreTransactionPlatformState(Platform(j), machine.at);
  return base::Join(std::move(app), std::move(updater), std::move(platform));
}

Error validateInstalledTransactionState(const TransactionJournal& j,
                                        const TransactionMachine& machine) {
  TRY(validateInstalledTransactionRelease(j.AppPath, j.Version, machine.at, *machine.checks));
  if (!j.InstalledAppSHA256.empty()) {
    TRY_WRAP(VerifyFileSHA256(j.AppPath, j.InstalledAppSHA256), "verify installed application identity");
  }
  const InstalledTransaction installed{j.AppPath, j.UpdaterPath, j.Version};
  TRY_WRAP(validateInstalledTransactionUpdater(installed, machine.at, *machine.checks),
           "validate installed updater");
  return validateInstalledTransactionPlatformState(installed, machine.at, *machine.registry);
}

Error removeTransactionBackups(const TransactionJournal& j, std::vector<Error>* left) {
  Error app;
  if (j.HadPreviousInstallation) {
    Error err;
    const Kind kind = Inspect(j.BackupPath, &err);
    if (kind == Kind::kError) {
      app = err;
    } else if (kind != Kind::kMissing) {
      if (j.JournalVersion == kJournalVersion && !IdentityMatches(j.BackupPath, j.PreviousAppDirectoryID)) {
        app = Error::New("refuse to delete an application backup with an unexpected identity");
      } else {
        // Once out of the rollback path the backup is no longer needed; what of it cannot be
        // deleted must not undo a commit that is already decided.
        app = retireFolderDurable(j.BackupPath, left);
      }
    }
  }
  Error updater;
  if (j.HadPreviousUpdater) {
    Error err;
    const Kind kind = Inspect(j.UpdaterBackupPath, &err);
    if (kind == Kind::kError) {
      updater = err;
    } else if (kind != Kind::kMissing) {
      if (Error bad = VerifyFileSHA256(j.UpdaterBackupPath, j.PreviousUpdaterSHA256)) {
        updater = base::Wrap(bad, "refuse to delete an updater backup with an unexpected identity");
      } else {
        updater = removePathDurable(j.UpdaterBackupPath, false);
      }
    }
  }
  return base::Join(std::move(app), std::move(updater));
}

}  // namespace ombrel::update
