// Versioned JSON documents of the resolver (the learned cache's plaintext, the corrections
// files): a chain of steps brings an older document up to the current version, a newer one is
// refused. Steps edit the raw JSON so that members they do not name survive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrel::resolver {

// "invalid configuration JSON" and "configuration version is newer than supported".
const base::Error& ErrInvalidConfigJSON();
const base::Error& ErrConfigVersionNewer();

struct MigrationChain {
  std::string Name;
  int64_t Current = 0;
  // Version N to the step that upgrades a document of version N to N+1.
  std::map<int64_t, std::function<base::Result<std::string>(std::string_view)>> Steps;

  struct Migrated {
    std::string bytes;
    bool changed = false;
  };
  base::Result<Migrated> Migrate(std::string_view data) const;
};

// The top-level "version": 0 for a bare array or a missing key.
base::Result<int64_t> readConfigVersion(std::string_view data);

// The file's bytes, upgraded when older: the old file is first copied once to
// "<path>.v<version>.bak", then the upgrade is written back with write. None for a missing file.
base::Result<std::optional<std::string>> loadAndMigrate(
    const std::filesystem::path& path, const MigrationChain& chain,
    const std::function<base::Error(const std::filesystem::path&, std::string_view)>& write);

// The learned cache's chain ("cache", version 2).
const MigrationChain& CacheMigrationChain();
// The corrections files' chain ("corrections", version 1).
const MigrationChain& CorrectionsMigrationChain();

}  // namespace ombrel::resolver
