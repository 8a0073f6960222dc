// What the machine must look like before and after an install transaction, proved against the
// identity facts its journal recorded, and how the previous installation is put back. Nothing
// here writes the journal, and no backup whose identity is not proved is ever deleted.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "platform/registry/registry.h"
#include "update/durable/locations.h"
#include "update/release/registration_checks.h"
#include "update/transaction/transaction_journal.h"

namespace ombrel::update {

// The machine a transaction changes: its roots, the installed-state registry and the signed
// release checks.
struct TransactionMachine {
  InstallLocations at;
  platform::Registry* registry = nullptr;
  InstalledArtifactChecks* checks = nullptr;
  // Told of each folder that a commit took out of use but could not delete, which stays under
  // its residue name; the commit itself still succeeds.
  std::function<void(const base::Error&)> left_behind = nullptr;
};


bool previousInstallationMatches(const std::string& app_dir, const TransactionJournal& journal);
base::Error verifyPreviousTransactionState(const std::string& app_dir,
                                           const TransactionJournal& journal,
                                           const TransactionMachine& machine);
// Application folder, updater, then installer-owned state: all three attempted, errors joined.
base::Error restoreTransactionState(const std::string& app_dir, const TransactionJournal& journal,
                                    const TransactionMachine& machine);
base::Error restoreBackup(const std::string& app_dir, const std::string& backup);
base::Error validateInstalledTransactionState(const TransactionJournal& journal,
                                              const TransactionMachine& machine);
// What of a retired application backup stays is added to left, when given.
base::Error removeTransactionBackups(const TransactionJournal& journal, std::vector<base::Error>* left = nullptr);

}  // namespace ombrel::update
