// The profiles of a configuration folder for the subcommands, read through the application's
// profile store (the same load, migration and checks as the application), for a signed-out
// viewer (unowned profiles, changed without claiming them) or, with an account, that account.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/profiles/profile_store.h"
#include "base/errors/error.h"

namespace ombrel::dev {

// A store started over config_dir; a load failure is an error. The store's own messages go to
// standard error. A read-only store makes no file (not even its lock) and refuses every save.
base::Result<std::shared_ptr<app::ProfileService>> OpenProfileStore(
    const std::string& config_dir, const std::optional<std::string>& account = std::nullopt,
    bool read_only = false);

// The profile with that ID as the store gives it, or "profile not found: ID".
base::Result<app::Profile> ReadStoredProfile(const std::string& config_dir, const std::string& id);

}  // namespace ombrel::dev
