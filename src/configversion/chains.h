// The five migration chains, built once and never changed.
#pragma once

#include "configversion/migration_chain.h"

namespace ombrel::configversion {

const MigrationChain& SettingsChain();       // "settings", 8: "settings.json"
const MigrationChain& ProfilesChain();       // "profiles", 10: "profiles.json"
// The largest "profiles.json" read or written: a profile of a hundred thousand manual commands
// is a file of some 22 MB, past the bound of other stored files, and the store must read back
// what it writes.
inline constexpr uint64_t kProfilesFileLimit = 256u << 20;
const MigrationChain& PersonalitiesChain();  // "personalities", 1: "personalities.json"
const MigrationChain& CorrectionsChain();    // "corrections", 1: each "corrections_<id>.json"
// "cache", 2: the decrypted learned-command cache, migrated in memory only (MigrateBytes).
const MigrationChain& CacheChain();

}  // namespace ombrel::configversion
