// The transaction journal's part of the uninstall clean-up: the journal read with its full
// validation, its targets checked against the registered paths, each backup it names removed
// once its name is one the updater writes and its identity is the one recorded, then the
// journal itself. A backup that is not what the journal recorded stops the clean-up.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "update/durable/locations.h"
#include "update/roles/worker/uninstall_cleanup.h"

namespace ombrel::update {

base::Error cleanupTransactionJournal(const InstallLocations& at, const std::string& journal_path,
                                      const std::string& app_path, const std::string& updater_path);

JournalCleanup TransactionJournalCleanup(const InstallLocations& at);

}  // namespace ombrel::update
