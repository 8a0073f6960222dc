// Locks across processes on the assets folder of a configuration folder, for the application
// and the developer tool (or two tools) pointed at one folder: "locks/<asset>.lock" is held by
// a job from its first download to its promotion, so two programs never write one staged file;
// "locks/install.lock" by every install, promotion and removal in the models folder, so no
// extraction or swap meets another's deletion. Order: the asset's lock, then the install lock,
// then the service's own lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/files/store_lock.h"

namespace ombrel::assets {

// An empty assets folder gives a lock that holds nothing (in-memory services of tests).
base::Result<platform::StoreFileLock> LockAssetJob(const std::filesystem::path& assets_dir,
                                                   std::string_view asset_id, const base::Context& ctx);
// The job lock of the asset whose staging folder is asset_dir (safeAssetDirName), only when no
// job of any program holds it; one that holds nothing otherwise.
base::Result<platform::StoreFileLock> TryLockAssetStaging(const std::filesystem::path& assets_dir,
                                                          const std::string& asset_dir);
base::Result<platform::StoreFileLock> LockInstalls(const std::filesystem::path& assets_dir,
                                                   const base::Context& ctx);

}  // namespace ombrel::assets
