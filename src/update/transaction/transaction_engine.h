// The install transaction: the previous state recorded in the journal, the application folder
// moved aside and the updater copied aside, the installer run, the result proved and flushed,
// and the new installation left provisional until it is finalised; any failure before that
// puts the previous state back. Every step is journaled before the next begins, so recovery
// finishes ("finalising", "committed") or undoes (every other phase) an interrupted one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "update/roles/command_line.h"
#include "update/transaction/transaction_journal.h"
#include "update/transaction/transaction_state.h"

namespace ombrel::update {

inline constexpr std::string_view kTransactionLockScope = "transaction";

using InstallerRunner = std::function<base::Error(const base::Context&, const std::string& installer)>;
using JournalWriter = std::function<base::Error(const std::string& path, const TransactionJournal&)>;
using DurabilityFunction = std::function<base::Error(const TransactionJournal&)>;

struct InstallTransactionInputs {
  const base::Context* ctx = nullptr;
  std::string journal_path;
  InstallerRunner runner;
  JournalWriter writer;
  bool keep_receipt = false;
  std::string transaction_id;  // empty: a new one is made
  ApplyRequest request;
  DurabilityFunction durability;
};

base::Error runInstallTransactionWithIDAndDurability(const InstallTransactionInputs& in,
                                                     const TransactionMachine& machine);
base::Error finaliseInstalledTransaction(const std::string& journal_path,
                                         const std::string& app_path,
                                         const std::string& expected_updater_path,
                                         bool keep_receipt, const TransactionMachine& machine);
base::Error RecoverInterruptedTransaction(const std::string& journal_path,
                                          const std::string& app_path,
                                          const std::string& expected_updater_path,
                                          const TransactionMachine& machine);
base::Error recoverInterruptedTransactionWithReceipt(const std::string& journal_path,
                                                     const std::string& app_path,
                                                     const std::string& expected_updater_path,
                                                     const TransactionMachine& machine);

// The caller holds the "transaction" lock.
base::Error recoverInterruptedTransactionLocked(const std::string& journal_path,
                                                const std::string& app_path,
                                                const std::string& updater_path, bool keep_receipt,
                                                const TransactionMachine& machine);
base::Error finaliseInstalledTransactionLocked(const std::string& journal_path, bool keep_receipt,
                                               TransactionJournal journal,
                                               const TransactionMachine& machine);
base::Error rollBackTransaction(const std::string& journal_path, const std::string& app_dir,
                                const JournalWriter& writer, bool keep_receipt,
                                TransactionJournal journal, const TransactionMachine& machine);
base::Error acknowledgeTransactionOutcomeLocked(const std::string& journal_path,
                                                const TransactionJournal& journal,
                                                const TransactionMachine& machine);

base::Error validateExpectedUpdaterPath(std::string_view path);

}  // namespace ombrel::update
