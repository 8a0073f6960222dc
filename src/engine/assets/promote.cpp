// Kept in a file of its own: the crash-safety tests build it again with crash points.
#include <system_error>

#include "base/atomic_file.h"
#include "base/crash_point.h"
#include "engine/assets/install_recipe.h"

namespace ombrel::assets {
namespace fs = std::filesystem;
namespace {

void Crash([[maybe_unused]] std::string_view point, [[maybe_unused]] const fs::path& final_dir) {
#ifdef OMBREL_CRASH_POINTS
  base::CrashPoint(point, final_dir, "");
#endif
}

base::Error FsErr(std::string_view op, const fs::path& p, const std::error_code& ec) {
  return base::Error::Format("{} {}: {}", op, p.string(), ec.message());
}

fs::path AsideOf(const fs::path& final_dir) { return final_dir.string() + ".old"; }

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

base::Error RecoverInterruptedPromotion(const fs::path& final_dir) {
  const fs::path aside = AsideOf(final_dir);
  if (!Exists(aside)) return {};
  std::error_code ec;
  if (!Exists(final_dir)) {
    fs::rename(aside, final_dir, ec);
    if (ec) return FsErr("restore", aside, ec);
    return base::SyncFolder(final_dir.parent_path());
  }
  fs::remove_all(aside, ec);
  if (ec) return FsErr("remove", aside, ec);
  return {};
}

base::Error SwapInstallDirectories(const fs::path& final_dir, const fs::path& temp_dir) {
  const fs::path parent = final_dir.parent_path();
  const fs::path aside = AsideOf(final_dir);
  TRY(RecoverInterruptedPromotion(final_dir));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return FsErr("create", parent, ec);

  const bool had_old = Exists(final_dir);
  if (had_old) {
    fs::rename(final_dir, aside, ec);
    if (ec) return FsErr("move aside", final_dir, ec);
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
    }
    return err;
  }
  TRY(base::SyncFolder(parent));
  Crash("promote-renamed", final_dir);
  return {};
}

base::Error promoteInstallDirectories(const fs::path& final_dir, const fs::path& temp_dir) {
  TRY(SwapInstallDirectories(final_dir, temp_dir));
  TRY(RecoverInterruptedPromotion(final_dir));
  Crash("promote-old-removed", final_dir);
  return {};
}

}  // namespace ombrel::assets
