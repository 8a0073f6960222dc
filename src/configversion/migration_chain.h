// Versioned configuration files. Each JSON document records an integer top-level "version" (a
// bare array counts as version 0). A chain of steps, one per version, brings an older document
// up to the version this build reads and writes; a newer one is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/files/read_file.h"

namespace ombrel::configversion {

// One step: the raw JSON of a document at version N to the same document at N+1. The step
// writes the new "version" itself.
using Migration = std::function<base::Result<std::string>(std::string_view)>;

struct Migrated {
  std::string bytes;
  bool migrated = false;
};

struct MigrationChain {
  std::string Name;  // in error messages
  int64_t Current = 0;
  std::map<int64_t, Migration> Steps;  // from version N to N+1
  // The largest file of this kind that is read (base::kStoredFileLimit unless the chain's
  // files are known to grow past it).
  uint64_t FileLimit = base::kStoredFileLimit;

  // Whether data is older than Current; a newer document fails with ErrConfigVersionNewer.
  base::Result<bool> NeedsMigration(std::string_view data) const;
  // data brought up to Current, one step per version; data itself when already current. The
  // caller's bytes are never changed.
  base::Result<Migrated> Migrate(std::string_view data) const;
};

// The document's version: 0 for a bare array, a missing or a null "version". Anything that is
// not one JSON object (or null) with an integer "version" fails with ErrInvalidConfigJSON.
base::Result<int64_t> readVersion(std::string_view data);

// Migrate, for a document already in memory (nothing is backed up or written).
base::Result<Migrated> MigrateBytes(const MigrationChain& chain, std::string_view data);

}  // namespace ombrel::configversion
