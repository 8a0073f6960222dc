// Loading a versioned file: an older file is first copied once to "<path>.v<version>.bak", then
// migrated and written back, so the store always decodes the current form.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "configversion/migration_chain.h"

namespace ombrel::configversion {

using WriteFunc = std::function<base::Error(const std::filesystem::path&, std::string_view)>;

// The bytes of a stored configuration file, at most limit ("read <path>: file too large (%d
// bytes > %d max)" beyond, the file untouched); a FIFO, a device or a folder in its place fails
// at once ("read <path>: not a regular file"). A failed system call reads "open <path>: <reason>".
base::Result<std::string> ReadStoredFile(const std::filesystem::path& path,
                                         uint64_t limit = base::kStoredFileLimit);

// "<path>.v<version>.bak".
std::filesystem::path BackupPath(const std::filesystem::path& path, int64_t version);

// Copies the file at path to its backup for version, unless something already stands under
// the backup's name: the first backup taken from a version is never overwritten.
base::Error BackupBeforeMigration(const std::filesystem::path& path, int64_t version);

// The file's bytes in the chain's current form, read up to the chain's FileLimit; none when the
// file does not exist. A file
// that needs no migration is returned as read, and nothing is written. Any failure leaves the
// file as it was.
base::Result<std::optional<std::string>> loadAndMigrate(const std::filesystem::path& path,
                                                        const MigrationChain& chain,
                                                        const WriteFunc& write);

// loadAndMigrate over the bytes a caller has already read from path, for a store that looks at
// the file as it was before migration: the file is read once.
base::Result<std::string> migrateLoaded(const std::filesystem::path& path, std::string data,
                                        const MigrationChain& chain, const WriteFunc& write);
// The migrated bytes only, for a reader that must change no file: no backup, no write-back.
base::Result<std::string> migrateInMemory(std::string data, const MigrationChain& chain);

// Whether a load failed on a damaged file, one to set aside: bytes that are not the chain's JSON,
// or a file the reader refuses before decoding (too large, not a regular file). A newer
// program's file, or a failed system call, is not damage.
bool IsDamagedFile(const base::Error& err);

// loadAndMigrate with the atomic configuration writer.
base::Result<std::optional<std::string>> LoadAndMigrate(const std::filesystem::path& path,
                                                        const MigrationChain& chain);

}  // namespace ombrel::configversion
