#include "update/transaction/journal_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "update/durable/durable_files.h"
#include "update/transaction/transaction_journal.h"

namespace ombrel::update {
namespace {

using base::Error;

// false when nothing stands at path.
base::Result<bool> Present(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::Failf("inspect {}: {}", path, std::strerror(errno));
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Each check is true when there is a backup to remove.
base::Result<bool> CheckApplicationBackup(const TransactionJournal& j) {
  if (j.BackupPath.empty() || !TRY(Present(j.BackupPath))) return false;
  if (!validRandomOwnedName(BaseName(j.BackupPath), kApplicationBackupPrefix, "", 12)) {
    return base::Failf("application backup {} has a name the updater does not write", base::Quote(j.BackupPath));
  }
  const IdentityMatch id = TRY_WRAP(directoryIdentityMatches(j.BackupPath, j.PreviousAppDirectoryID),
                                    "identify application backup");
  if (!id.matches) {
    return base::Failf("application backup {} is not the folder the transaction moved aside",
                       base::Quote(j.BackupPath));
  }
  return true;
}

base::Result<bool> CheckUpdaterBackup(const TransactionJournal& j) {
  if (j.UpdaterBackupPath.empty() || !TRY(Present(j.UpdaterBackupPath))) return false;
  if (!validUpdaterBackupName(BaseName(j.UpdaterBackupPath))) {
    return base::Failf("updater backup {} has a name the updater does not write",
                         base::Quote(j.UpdaterBackupPath));
  }
  struct stat st{};
  if (::lstat(j.UpdaterBackupPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Failf("updater backup {} is not a regular file", base::Quote(j.UpdaterBackupPath));
  }
  const std::string hash = TRY_WRAP(fileSHA256(j.UpdaterBackupPath), "hash updater backup");
  if (base::TrimLower(hash) != base::TrimLower(j.PreviousUpdaterSHA256)) {
    return base::Failf("updater backup {} is not the copy the transaction made", base::Quote(j.UpdaterBackupPath));
  }
  return true;
}

Error RemoveUpdaterBackup(const TransactionJournal& j) {
  if (::unlink(j.UpdaterBackupPath.c_str()) != 0 && errno != ENOENT) {
    return Error::Format("remove updater backup {}: {}", j.UpdaterBackupPath, std::strerror(errno));
  }
  return Error();
}

}  // namespace

Error cleanupTransactionJournal(const InstallLocations& at, const std::string& journal_path,
                                const std::string& app_path, const std::string& updater_path) {
  const auto journal = TRY_WRAP(ReadTransactionJournal(journal_path, at), "read transaction journal");
  if (!journal) return Error();
  TRY(validateTransactionTargets(app_path, updater_path, *journal));
  // Both checked before either goes, so a refusal leaves everything the journal names.
  const bool app_backup = TRY(CheckApplicationBackup(*journal));
  const bool updater_backup = TRY(CheckUpdaterBackup(*journal));
  if (app_backup) TRY_WRAP(removeOwnedTreeIfPresent(journal->BackupPath), "remove application backup");
  if (updater_backup) TRY(RemoveUpdaterBackup(*journal));
  return removeJournal(journal_path);
}

JournalCleanup TransactionJournalCleanup(const InstallLocations& at) {
  return [at](const std::string& journal_path, const std::string& app_path, const std::string& updater_path) {
    return cleanupTransactionJournal(at, journal_path, app_path, updater_path);
  };
}

}  // namespace ombrel::update
