// Where an asset revision's files wait between download and install: the staging folder, one
// folder per asset and one below it per revision, so a second run resumes a broken transfer
// from its staged part and a new revision never mixes with an old one's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "engine/assets/asset_types.h"

namespace ombrel::assets {

// The asset's folder below the staging folder: ":", "/" and "\" become "_".
std::string safeAssetDirName(std::string_view asset_id);
// "revision-N"; "revision-0" for 0 or less.
std::string revisionDir(int64_t revision);
std::filesystem::path RevisionStagingDir(const std::filesystem::path& staging_root,
                                         std::string_view asset_id, int64_t revision);

// The asset ID's part after "voice:" or "stt:" is one plain path segment.
base::Error CheckAssetID(std::string_view asset_id);

// Each file of the asset as a download into its revision's staging folder below staging_root,
// reached from that root without following a link.
base::Result<std::vector<FileDownload>> StagedDownloads(const std::filesystem::path& staging_root,
                                                        const ManifestAsset& asset);

// Removes a revision's staging folder, and the asset's folder once empty; never through a link.
base::Error RemoveStagedRevision(const std::filesystem::path& staging_root, std::string_view asset_id,
                                 int64_t revision);
// Removes every revision folder whose "<asset folder>/<revision folder>" keep does not hold, and
// asset folders left empty. Only folders are entered, never through a link: a link planted in
// the staging folder leads nowhere.
void RemoveStaleStaging(const std::filesystem::path& staging_root, const std::set<std::string>& keep);

}  // namespace ombrel::assets
