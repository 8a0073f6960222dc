// Before a transaction records "installed_pending_health", everything the installer left is
// put on disk: every file of the installed tree and its folders, the updater, the installer-
// owned registration and desktop entries, and for the managed location each file system that
// holds them (syncfs, once per file system).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "update/durable/locations.h"
#include "update/transaction/transaction_journal.h"

namespace ombrel::update {

// The file system that holds an absolute path, as its device number: this machine's volume.
base::Result<uint64_t> volumeDevicePath(std::string_view path);
// Flushes the file system of path.
base::Error flushVolumeDurable(const std::string& path);

using VolumeFlush = std::function<base::Error(const std::string& path)>;
// Each file system among paths flushed once, through flush.
base::Error flushInstalledPathVolumesDurable(const std::vector<std::string>& paths,
                                             const VolumeFlush& flush);

base::Error makeInstalledTransactionStateDurable(const TransactionJournal& journal,
                                                 const InstallLocations& at);

}  // namespace ombrel::update
