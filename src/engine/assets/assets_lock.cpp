#include "engine/assets/assets_lock.h"

#include "engine/assets/staging.h"

namespace ombrel::assets {

base::Result<platform::StoreFileLock> LockAssetJob(const std::filesystem::path& assets_dir,
                                                   std::string_view asset_id, const base::Context& ctx) {
  if (assets_dir.empty()) return platform::StoreFileLock();
  return platform::LockStoreFileBelow(assets_dir, std::filesystem::path("locks") / safeAssetDirName(asset_id), ctx);
}

base::Result<platform::StoreFileLock> TryLockAssetStaging(const std::filesystem::path& assets_dir,
                                                          const std::string& asset_dir) {
  return platform::TryLockStoreFileBelow(assets_dir, std::filesystem::path("locks") / asset_dir);
}

base::Result<platform::StoreFileLock> LockInstalls(const std::filesystem::path& assets_dir,
                                                   const base::Context& ctx) {
  if (assets_dir.empty()) return platform::StoreFileLock();
  return platform::LockStoreFileBelow(assets_dir, std::filesystem::path("locks") / "install", ctx);
}

}  // namespace ombrel::assets
