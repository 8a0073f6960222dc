#include "configversion/load.h"

#include <sys/stat.h>

#include "base/read_file.h"
#include "configfile/atomic_write.h"

namespace ombrel::configversion {

namespace fs = std::filesystem;

fs::path BackupPath(const fs::path& path, int64_t version) {
  fs::path backup = path;
  backup += fmt::format(".v{}.bak", version);
  return backup;
}

base::Error BackupBeforeMigration(const fs::path& path, int64_t version) {
  const fs::path backup = BackupPath(path, version);
  struct stat st;
  if (lstat(backup.c_str(), &st) == 0) return {};
  auto data = base::ReadWholeFile(path);
  if (!data) return base::Wrap(data.error(), "backup read");
  return base::Wrap(configfile::WriteAtomic(backup, *data), "backup write");
}

base::Result<std::optional<std::string>> loadAndMigrate(const fs::path& path,
                                                        const MigrationChain& chain,
                                                        const WriteFunc& write) {
  auto data = base::ReadWholeFile(path);
  if (!data) {
    if (base::IsFileMissing(data.error())) return std::optional<std::string>();
    return base::Fail(base::Wrapf(data.error(), "read {}", path.string()));
  }
  if (!TRY(chain.NeedsMigration(*data))) return std::optional<std::string>(std::move(*data));
  const int64_t version = TRY(readVersion(*data));
  TRY_WRAP(BackupBeforeMigration(path, version), "backup before migration");
  Migrated migrated = TRY(chain.Migrate(*data));
  if (base::Error err = write(path, migrated.bytes)) {
    return base::Fail(base::Wrapf(std::move(err), "write migrated {}", path.string()));
  }
  return std::optional<std::string>(std::move(migrated.bytes));
}

base::Result<std::optional<std::string>> LoadAndMigrate(const fs::path& path,
                                                        const MigrationChain& chain) {
  return loadAndMigrate(path, chain, configfile::WriteAtomic);
}

}  // namespace ombrel::configversion
