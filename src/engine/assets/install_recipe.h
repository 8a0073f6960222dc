// Installing a downloaded asset from its staged files by the manifest's recipe ("archive": tar,
// optionally bzip2; "raw-files": plain files), with shared files from another installed or
// shipped asset, built in a temporary folder of its own beside the final one ("<final>.tmp-"
// and a random suffix), flushed to disk and then swapped into place. Callers that share a models
// folder with other processes hold the assets lock (assets_lock.h) around the whole install.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/errors/error.h"
#include "engine/assets/asset_types.h"

namespace ombrel::assets {

using PromoteFunc =
    std::function<base::Error(const std::filesystem::path& final_dir, const std::filesystem::path& temp_dir)>;

struct InstallRecipeRequest {
  std::filesystem::path UserModelsDir;
  std::filesystem::path BundledModelsDir;
  std::filesystem::path StageDir;  // each file at its TargetPath
  ManifestAsset Asset;
  PromoteFunc Promote;  // in place of promoteInstallDirectories when set
};

base::Error InstallRecipeWithRequest(const InstallRecipeRequest& req);

// The installed folder of an asset: the user models folder joined with its checked InstallDir.
base::Result<std::filesystem::path> InstallFolder(const std::filesystem::path& user_models_dir,
                                                  const ManifestAsset& asset);

// A voice installs into "tts/<name of its ID>", a recogniser into one folder below "stt", and no
// two assets of the manifest share a folder: anything broader would replace, or on removal
// delete, the folders of other assets.
// "<name>.old", "<name>.tmp" or "<name>.tmp-<suffix>": the names the swap gives the old and the
// new copy beside the final folder, never an install folder of their own.
bool IsSwapFolderName(std::string_view name);
// Whether a folder so named is an install's own, by the mark the install left in it
// (swap_marker.h): the new copy an install was building, or the old copy it set aside.
bool IsBuiltCopy(const std::filesystem::path& dir);
bool IsReplacedCopy(const std::filesystem::path& aside);
base::Error CheckInstallDir(const ManifestAsset& asset, const std::vector<ManifestAsset>& manifest_assets);

// Extracts a tar archive (bzip2-compressed when it starts with "BZh") into dest, only the
// entries below archive_root when one is given, never outside dest; links and devices are
// skipped.
base::Error extractArchive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                           std::string_view archive_root);

// A file with its permission bits, or a folder walked in name order.
base::Error copyPath(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps temp_dir in at final_dir so that a failure or a crash at any step leaves one complete
// installation: the old folder is moved aside to "<final>.old", the new one renamed in, the old
// one deleted.
base::Error promoteInstallDirectories(const std::filesystem::path& final_dir,
                                      const std::filesystem::path& temp_dir);
// The swap alone: the old folder stays at "<final>.old" for RemoveReplacedCopy to delete, so a
// caller can swap under its lock and delete (which may take long) after it.
base::Error SwapInstallDirectories(const std::filesystem::path& final_dir,
                                   const std::filesystem::path& temp_dir);
// "<final>.old": where the swap keeps the old copy until the new one is in place.
std::filesystem::path AsideFolder(const std::filesystem::path& final_dir);
// Undoes a swap a crash broke off before the new copy took the name: the old one comes back.
// These touch "<final>.old" only when an install marked it as the copy it set aside.
base::Error RestoreInterruptedSwap(const std::filesystem::path& final_dir);
// Deletes the old copy a finished swap left aside (never through a link).
base::Error RemoveReplacedCopy(const std::filesystem::path& final_dir);
// Both: what an install does first, so it starts from one installation.
base::Error RecoverInterruptedPromotion(const std::filesystem::path& final_dir);

}  // namespace ombrel::assets
