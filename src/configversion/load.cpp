#include "configversion/load.h"

#include <sys/stat.h>

#include "base/files/read_file.h"
#include "configfile/atomic_write.h"
#include "configversion/errors.h"

namespace ombrel::configversion {

namespace fs = std::filesystem;

fs::path BackupPath(const fs::path& path, int64_t version) {
  fs::path backup = path;
  backup += fmt::format(".v{}.bak", version);
  return backup;
}

base::Result<std::string> ReadStoredFile(const fs::path& path, uint64_t limit) {
  auto data = base::ReadUserFile(path, limit);
  if (data) return data;
  // A failed call names the path itself; a refusal gets it here, once.
  if (base::As<base::FileSystemError>(data.error())) return data;
  return base::Fail(base::Wrapf(data.error(), "read {}", path.string()));
}

namespace {

base::Error WriteBackup(const fs::path& path, int64_t version, const std::string& data) {
  const fs::path backup = BackupPath(path, version);
  struct stat st;
  if (lstat(backup.c_str(), &st) == 0) return {};
  return base::Wrap(configfile::WriteAtomic(backup, data), "backup write");
}

}  // namespace

base::Error BackupBeforeMigration(const fs::path& path, int64_t version) {
  const fs::path backup = BackupPath(path, version);
  struct stat st;
  if (lstat(backup.c_str(), &st) == 0) return {};
  auto data = ReadStoredFile(path);
  if (!data) return base::Wrap(data.error(), "backup read");
  return WriteBackup(path, version, *data);
}

base::Result<std::optional<std::string>> loadAndMigrate(const fs::path& path,
                                                        const MigrationChain& chain,
                                                        const WriteFunc& write) {
  // Read once: the backup is made of these same bytes.
  auto data = ReadStoredFile(path, chain.FileLimit);
  if (!data) {
    if (base::IsFileMissing(data.error())) return std::optional<std::string>();
    return base::Fail(data.error());
  }
  return std::optional<std::string>(TRY(migrateLoaded(path, std::move(*data), chain, write)));
}

base::Result<std::string> migrateLoaded(const fs::path& path, std::string data, const MigrationChain& chain,
                                        const WriteFunc& write) {
  if (!TRY(chain.NeedsMigration(data))) return data;
  const int64_t version = TRY(readVersion(data));
  TRY_WRAP(WriteBackup(path, version, data), "backup before migration");
  Migrated migrated = TRY(chain.Migrate(data));
  if (base::Error err = write(path, migrated.bytes)) {
    return base::Fail(base::Wrapf(std::move(err), "write migrated {}", path.string()));
  }
  return std::move(migrated.bytes);
}

base::Result<std::string> migrateInMemory(std::string data, const MigrationChain& chain) {
  if (!TRY(chain.NeedsMigration(data))) return data;
  Migrated migrated = TRY(chain.Migrate(data));
  return std::move(migrated.bytes);
}

bool IsDamagedFile(const base::Error& err) {
  return base::Is(err, ErrInvalidConfigJSON()) || base::As<base::FileTooLargeError>(err) ||
         base::Is(err, base::ErrNotRegularFile());
}

base::Result<std::optional<std::string>> LoadAndMigrate(const fs::path& path,
                                                        const MigrationChain& chain) {
  return loadAndMigrate(path, chain, configfile::WriteAtomic);
}

}  // namespace ombrel::configversion
