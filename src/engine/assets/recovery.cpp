// Start-up recovery of installs a kill broke off, for every asset folder of the user models
// folder at once: the next start must find the model, not only the next install of that asset.
#include <system_error>
#include <vector>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/assets/assets_lock.h"
#include "engine/assets/install_recipe.h"
#include "engine/assets/models_root.h"
#include "engine/assets/service.h"
#include "engine/assets/swap_marker.h"
#include "platform/files/remove_tree.h"

namespace ombrel::assets {
namespace fs = std::filesystem;

base::Error Service::RecoverInterruptedInstalls(const base::Context& ctx) {
  if (user_dir_.empty()) return {};
  // Under the install lock no install of any program is between its renames.
  const platform::StoreFileLock install_lock = TRY(LockInstalls(assets_dir_, ctx));
  std::vector<base::Error> errs;
  for (const char* kind : {"stt", "tts"}) {
    auto root = ModelsRoot(user_dir_, kind);
    if (!root) {
      errs.push_back(root.error());
      continue;
    }
    const fs::path parent = *root;
    auto names = platform::ListSubfoldersNoFollow(parent);
    if (!names) {
      errs.push_back(names.error());
      continue;
    }
    // No install folder has a swap folder's name, but the user's own folders may: only a folder
    // an install marked as its swap's is recovered or removed.
    for (const std::string& name : *names) {
      base::Error e;
      if (!IsSwapFolderName(name)) {
        // An installed folder still marked: a kill came between the mark and the rename, or the
        // rename and the unmark. Cleared, so that no later move or copy of it looks like a swap's.
        if (IsBuiltCopy(parent / name) || IsReplacedCopy(parent / name)) e = UnmarkSwapFolder(parent / name);
        if (e) errs.push_back(std::move(e));
        continue;
      }
      if (name.ends_with(".old")) {
        if (!IsReplacedCopy(parent / name)) continue;
        const fs::path final_dir = parent / name.substr(0, name.size() - 4);
        e = RecoverInterruptedPromotion(final_dir);
        if (!e) base::Logf("[Assets] interrupted install recovered path={}", base::Quote(final_dir.string()));
      } else if (IsBuiltCopy(parent / name)) {
        e = platform::RemoveTreeBelow(parent, name);
      }
      if (e) errs.push_back(std::move(e));
    }
  }
  return base::Join(std::move(errs));
}

}  // namespace ombrel::assets
