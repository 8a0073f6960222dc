// Kept in a file of its own: the crash-safety tests build it again with crash points.
#include <system_error>

#include "base/files/atomic_file.h"
#include "base/files/crash_point.h"
#include "engine/assets/fs_errors.h"
#include "engine/assets/install_recipe.h"
#include "engine/assets/swap_marker.h"
#include "platform/files/remove_tree.h"

namespace ombrel::assets {
namespace fs = std::filesystem;
namespace {

void Crash([[maybe_unused]] std::string_view point, [[maybe_unused]] const fs::path& final_dir) {
#ifdef OMBREL_CRASH_POINTS
  base::CrashPoint(point, final_dir, "");
#endif
}

}  // namespace

fs::path AsideFolder(const fs::path& final_dir) { return final_dir.string() + ".old"; }

bool IsReplacedCopy(const fs::path& aside) { return HasSwapMark(aside, kSwapRoleReplaced); }

base::Error RestoreInterruptedSwap(const fs::path& final_dir) {
  const fs::path aside = AsideFolder(final_dir);
  if (!IsReplacedCopy(aside) || TRY(EntryExists(final_dir))) return {};
  std::error_code ec;
  fs::rename(aside, final_dir, ec);
  if (ec) return FsErr("restore", aside, ec);
  TRY(base::SyncFolder(final_dir.parent_path()));
  return UnmarkSwapFolder(final_dir);
}

base::Error RemoveReplacedCopy(const fs::path& final_dir) {
  const fs::path aside = AsideFolder(final_dir);
  if (!IsReplacedCopy(aside) || !TRY(EntryExists(final_dir))) return {};
  return platform::RemoveTreeNoFollow(aside);
}

base::Error RecoverInterruptedPromotion(const fs::path& final_dir) {
  TRY(RestoreInterruptedSwap(final_dir));
  return RemoveReplacedCopy(final_dir);
}

base::Error SwapInstallDirectories(const fs::path& final_dir, const fs::path& temp_dir) {
  const fs::path parent = final_dir.parent_path();
  const fs::path aside = AsideFolder(final_dir);
  TRY(RecoverInterruptedPromotion(final_dir));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return FsErr("create", parent, ec);

  // What is left at "<final>.old" after recovery is the user's own: never replaced or merged.
  if (TRY(EntryExists(aside))) {
    return base::Error::Format("{} is in the way of the install: it is not a copy an install set aside",
                               aside.string());
  }
  const bool had_old = TRY(EntryExists(final_dir));
  if (had_old) {
    TRY(MarkSwapFolder(final_dir, kSwapRoleReplaced));
    fs::rename(final_dir, aside, ec);
    if (ec) {
      (void)UnmarkSwapFolder(final_dir);
      return FsErr("move aside", final_dir, ec);
    }
    // Durable before the new folder takes the name: after a power cut the old copy is found
    // aside, never lost under the new one's half-written rename.
    TRY(base::SyncFolder(parent));
    Crash("promote-moved-aside", final_dir);
  }
  fs::rename(temp_dir, final_dir, ec);
  if (ec) {
    base::Error err = FsErr("rename", temp_dir, ec);
    if (had_old) {
      std::error_code back;
      fs::rename(aside, final_dir, back);
      if (back) return base::Join(err, FsErr("restore", aside, back));
      (void)UnmarkSwapFolder(final_dir);
    }
    return err;
  }
  TRY(base::SyncFolder(parent));
  // The new copy is the installation now; a mark a kill leaves here is never acted on.
  (void)UnmarkSwapFolder(final_dir);
  Crash("promote-renamed", final_dir);
  return {};
}

base::Error promoteInstallDirectories(const fs::path& final_dir, const fs::path& temp_dir) {
  TRY(SwapInstallDirectories(final_dir, temp_dir));
  TRY(RemoveReplacedCopy(final_dir));
  Crash("promote-old-removed", final_dir);
  return {};
}

}  // namespace ombrel::assets
