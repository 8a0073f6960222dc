#include "engine/assets/staging.h"

#include "base/quote.h"
#include "engine/assets/safe_path.h"

namespace ombrel::assets {

base::Error CheckAssetID(std::string_view asset_id) {
  std::string_view name = asset_id;
  if (name.starts_with(kVoiceAssetPrefix)) {
    name.remove_prefix(kVoiceAssetPrefix.size());
  } else if (name.starts_with(kSTTAssetPrefix)) {
    name.remove_prefix(kSTTAssetPrefix.size());
  } else {
    return base::Error::New("invalid asset id " + base::Quote(asset_id));
  }
  if (!IsPlainPathSegment(name) || name.find(':') != std::string_view::npos) {
    return base::Error::New("invalid asset id " + base::Quote(asset_id));
  }
  return {};
}

std::string safeAssetDirName(std::string_view asset_id) {
  std::string out(asset_id);
  for (char& c : out) {
    if (c == ':' || c == '/' || c == '\\') c = '_';
  }
  // "." and ".." would name the staging folder itself or its parent.
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

std::string revisionDir(int64_t revision) {
  return "revision-" + std::to_string(revision > 0 ? revision : 0);
}

std::filesystem::path RevisionStagingDir(const std::filesystem::path& staging_root,
                                         std::string_view asset_id, int64_t revision) {
  return staging_root / safeAssetDirName(asset_id) / revisionDir(revision);
}

base::Result<std::vector<FileDownload>> StagedDownloads(const std::filesystem::path& stage_dir,
                                                        const ManifestAsset& asset) {
  std::vector<FileDownload> out;
  for (const ManifestFile& f : asset.Files) {
    const std::string rel = TRY(safeRelativePath(f.TargetPath));
    out.push_back({asset.ID, f.URL, (stage_dir / rel).string(), f.SHA256, f.Size});
  }
  return out;
}

}  // namespace ombrel::assets
