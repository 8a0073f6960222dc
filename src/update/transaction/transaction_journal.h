// The machine's one install transaction journal, "update-transaction.json": what a transaction
// recorded before it changed anything, its phase, and the names of its backups. Every reader
// validates the whole record before trusting it; a journal that fails stops the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "update/durable/locations.h"
#include "update/durable/path_rules.h"

namespace ombrel::update {

inline constexpr uint64_t kJournalMaxBytes = 16777216;
inline constexpr int kJournalVersion = 2;
inline constexpr std::string_view kTransactionBackupPrefix = ".Ombrel.update-backup-";
inline constexpr std::string_view kUpdaterBackupPrefix = "OmbrelUpdater.update-backup-";
inline constexpr std::string_view kUpdaterBackupExt = ".exe";

using TransactionPhase = std::string;
inline constexpr std::string_view kPhasePrepared = "prepared";
inline constexpr std::string_view kPhaseBackedUp = "backed_up";
inline constexpr std::string_view kPhaseInstalledPendingHealth = "installed_pending_health";
inline constexpr std::string_view kPhaseFinalising = "finalising";
inline constexpr std::string_view kPhaseCommitted = "committed";
inline constexpr std::string_view kPhaseRollingBack = "rolling_back";
inline constexpr std::string_view kPhaseRolledBack = "rolled_back";

// What stood at the application path before the transaction.
inline constexpr std::string_view kPreviousAppRegular = "regular";
inline constexpr std::string_view kPreviousAppMissing = "missing";
inline constexpr std::string_view kPreviousAppNonRegular = "non_regular";

// The fields in the order of the file's keys.
struct TransactionJournal {
  int JournalVersion = 0;
  std::string TransactionID;
  std::string AppPath;
  std::string BackupPath;
  std::string PreviousAppSHA256;
  std::string PreviousAppDirectoryID;
  std::string PreviousAppKind;
  std::string InstalledAppSHA256;
  bool HadPreviousInstallation = false;
  std::string UpdaterPath;
  std::string UpdaterBackupPath;
  std::string PreviousUpdaterSHA256;
  bool HadPreviousUpdater = false;
  std::string Version;
  TransactionPhase Phase;
  std::string PlatformState;  // raw JSON, embedded as a value; empty when absent

  bool operator==(const TransactionJournal&) const = default;
};

// Compact JSON, keys in field order, empty optional fields left out.
base::Result<std::string> EncodeTransactionJournal(const TransactionJournal& journal);
// Steps 4 to 15 of reading: the bytes of a journal that lives in journal_dir.
base::Result<TransactionJournal> ParseTransactionJournal(std::string_view bytes,
                                                         std::string_view journal_dir,
                                                         const InstallLocations& at,
                                                         const PathRules& rules = HostPathRules());

base::Error WriteTransactionJournal(const std::string& path, const TransactionJournal& journal);
// A journal that was read but is not one (too large, not its format, values out of their
// rules): its text is the cause's; found with base::As.
class DamagedJournalError final : public base::ErrorDetail {
 public:
  explicit DamagedJournalError(base::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<base::Error> Causes() const override { return {cause_}; }

 private:
  base::Error cause_;
};
// What a user is told of a damaged journal at path: nothing was changed, and how to clear it.
base::Error describeDamagedJournal(std::string_view path, const base::Error& cause);
// No file: no journal and no error. Never repairs or removes the file.
base::Result<std::optional<TransactionJournal>> ReadTransactionJournal(
    const std::string& path, const InstallLocations& at, const PathRules& rules = HostPathRules());
base::Error removeJournal(const std::string& path);

base::Error validateTransactionTargets(std::string_view app_path, std::string_view updater_path,
                                       const TransactionJournal& journal,
                                       const PathRules& rules = HostPathRules());

bool isTransactionPhase(std::string_view phase);
// 64 characters that decode as hexadecimal, either case.
bool isValidSHA256Hex(std::string_view text);

base::Result<std::string> newTransactionID();
base::Result<std::string> newTransactionBackupPath(std::string_view parent);
base::Result<std::string> newUpdaterBackupPath(std::string_view state_dir);
base::Error validateTransactionBackupPath(std::string_view path, std::string_view app_dir,
                                          const PathRules& rules = HostPathRules());
base::Error validateUpdaterBackupPath(std::string_view path, std::string_view state_dir,
                                      const PathRules& rules = HostPathRules());

}  // namespace ombrel::update
