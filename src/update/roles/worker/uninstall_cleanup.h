// Removal of what the updater leaves outside the installed files: the journal and its backups,
// orphaned backups, staging folders, and temporary or half-removed files beside the
// application, the updater and the desktop entries. Only names of the exact forms the updater
// creates are touched, and only entries of the expected kind; a matching name of another kind
// stops the clean-up instead of being deleted.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "update/durable/locations.h"
#include "update/durable/path_rules.h"
#include "update/roles/trust/process_checks.h"

namespace ombrel::update {

inline constexpr std::string_view kStagingFolderPrefix = "transaction-";
inline constexpr std::string_view kApplicationBackupPrefix = ".Ombrel.update-backup-";
inline constexpr std::string_view kDurableResiduePrefix = ".Ombrel.update-durable-";
inline constexpr std::string_view kJournalTempPrefix = "update-transaction.json.tmp-";
inline constexpr std::string_view kUpdateCopyPrefix = ".ombrel-update-copy-";
inline constexpr std::string_view kShortcutTempPrefix = ".ombrel-shortcut-";
inline constexpr std::string_view kLegacyStagingName = "InstallerStaging";

// prefix, exactly 2n hexadecimal characters (either case), suffix.
bool validRandomOwnedName(std::string_view name, std::string_view prefix, std::string_view suffix, size_t n);
// prefix, 1 to 10 ASCII digits or 32 hexadecimal characters, suffix.
bool validOwnedTemporaryName(std::string_view name, std::string_view prefix, std::string_view suffix);
// The updater's backup exactly as the transaction journal names it, on every host: its prefix,
// 12 random bytes in hexadecimal, its extension.
bool validUpdaterBackupName(std::string_view name);
bool validUpdaterBackupTemporaryName(std::string_view name);
bool validTransactionResidueName(std::string_view name);

using OwnedNameRule = std::function<bool(std::string_view)>;

// Matching entries of folder removed, in name order; a missing folder is nothing to do.
base::Error removeOwnedChildren(const std::string& folder, const OwnedNameRule& rule, bool directories);
base::Error removeOwnedTreeIfPresent(const std::string& path);

base::Error cleanupStaleInstallerStaging(const InstallLocations& at);
base::Error cleanupOwnedTransactionResidue(const std::string& journal_path, const std::string& app_path,
                                           const std::string& updater_path,
                                           const std::vector<std::string>& shortcut_paths);

// The journal's part of the state clean-up: the journal read with full validation, its targets
// checked, its backups removed after their identity is verified, then the journal itself.
using JournalCleanup = std::function<base::Error(const std::string& journal_path, const std::string& app_path,
                                                 const std::string& updater_path)>;
// Without the transaction journal's reader in this build: no journal is fine, and any journal
// refuses the clean-up so that nothing it names is lost.
base::Error refuseAnyTransactionJournal(const std::string& journal_path, const std::string& app_path,
                                        const std::string& updater_path);

base::Error cleanupUninstallUpdaterState(const InstallLocations& at, const std::string& journal_path,
                                         const std::string& app_path, const std::string& updater_path,
                                         const JournalCleanup& journal = refuseAnyTransactionJournal);

struct UninstallCleanupDeps {
  bool elevated = false;
  platform::Registry* registry = nullptr;
  ReleaseTrust* trust = nullptr;
  InstallLocations locations;
  JournalCleanup journal = refuseAnyTransactionJournal;
};

// The uninstaller's role: exit code 0, or 1 with "Ombrel Updater failed: %v" on err.
int runUninstallCleanupWorker(const std::string& self_path, std::ostream* err, const UninstallCleanupDeps& deps);

}  // namespace ombrel::update
