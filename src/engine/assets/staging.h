// Where an asset revision's files wait between download and install: the staging folder, one
// folder per asset and one below it per revision, so a second run resumes a broken transfer
// from its staged part and a new revision never mixes with an old one's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "engine/assets/asset_types.h"

namespace ombrel::assets {

// "<staging>/<asset folder>", the asset folder being the ID with ":" as "-"; an ID whose name
// part is not one plain path segment is refused ("invalid asset id %q").
base::Result<std::filesystem::path> AssetStagingDir(const std::filesystem::path& staging_root,
                                                    std::string_view asset_id);
base::Result<std::filesystem::path> RevisionStagingDir(const std::filesystem::path& staging_root,
                                                       std::string_view asset_id, int64_t revision);

// The asset ID's part after "voice:" or "stt:" is one plain path segment.
base::Error CheckAssetID(std::string_view asset_id);

// Each file of the asset as a download into the revision's staging folder.
base::Result<std::vector<FileDownload>> StagedDownloads(const std::filesystem::path& stage_dir,
                                                        const ManifestAsset& asset);

}  // namespace ombrel::assets
