#include "engine/assets/staging.h"

#include <unistd.h>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/assets/assets_lock.h"
#include "engine/assets/safe_path.h"
#include "platform/files/remove_tree.h"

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

base::Result<std::vector<FileDownload>> StagedDownloads(const std::filesystem::path& staging_root,
                                                        const ManifestAsset& asset) {
  const std::filesystem::path stage_dir = RevisionStagingDir(staging_root, asset.ID, asset.Revision);
  std::vector<FileDownload> out;
  for (const ManifestFile& f : asset.Files) {
    const std::string rel = TRY(safeRelativePath(f.TargetPath));
    // Below the assets folder: a link planted as the staging folder itself is never entered.
    out.push_back({asset.ID, f.URL, (stage_dir / rel).string(), f.SHA256, f.Size, staging_root.parent_path().string()});
  }
  return out;
}

namespace {

// rmdir(2) removes an empty folder only, and never what a link points at.
void RemoveIfEmpty(const std::filesystem::path& dir) { (void)::rmdir(dir.c_str()); }

}  // namespace

base::Error RemoveStagedRevision(const std::filesystem::path& staging_root, std::string_view asset_id,
                                 int64_t revision) {
  const std::string asset_dir = safeAssetDirName(asset_id);
  TRY(platform::RemoveTreeBelow(staging_root.parent_path(),
                                staging_root.filename() / asset_dir / revisionDir(revision)));
  RemoveIfEmpty(staging_root / asset_dir);
  return {};
}

void RemoveStaleStaging(const std::filesystem::path& staging_root, const std::set<std::string>& keep) {
  auto assets = platform::ListSubfoldersNoFollow(staging_root);
  if (!assets) return;
  for (const std::string& asset_dir : *assets) {
    // A job of another program (or of this one) is downloading into it: skipped until it ends.
    auto job_lock = TryLockAssetStaging(staging_root.parent_path(), asset_dir);
    if (!job_lock || !job_lock->held()) {
      if (!job_lock) base::Logf("[Assets] stale staging kept err={}", base::Quote(job_lock.error().Message()));
      continue;
    }
    auto revisions = platform::ListSubfoldersNoFollow(staging_root / asset_dir);
    if (!revisions) continue;
    for (const std::string& rev : *revisions) {
      if (keep.contains(asset_dir + "/" + rev)) continue;
      if (base::Error e =
              platform::RemoveTreeBelow(staging_root.parent_path(), staging_root.filename() / asset_dir / rev)) {
        base::Logf("[Assets] stale staging not removed err={}", base::Quote(e.Message()));
      }
    }
    RemoveIfEmpty(staging_root / asset_dir);
  }
}

}  // namespace ombrel::assets
