// Download planning after a manifest refresh: whether an installed copy is current, which
// assets to fetch (with "migration" for the selected recogniser), which pending downloads may
// go on, and the merged queue. Pure steps over the asset records.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/assets/asset_types.h"

namespace ombrel::assets {

using ManifestByID = std::map<std::string, ManifestAsset>;
ManifestByID IndexManifest(const Manifest& m);

bool installedCurrentForAsset(std::string_view source, int64_t revision, std::string_view fingerprint,
                              const ManifestAsset& asset);
bool shouldMigrateSelectedSTTAsset(const Preferences& prefs, const ManifestAsset& asset,
                                   const AssetState& state);

// New jobs, in manifest order.
std::vector<DownloadJob> PlanDownloads(const Manifest& m, const State& state,
                                       const Preferences& prefs, const Inventory& inv);
// Marks each planned asset "queued" with the manifest revision and the job's reason.
void MarkPlanned(State& state, const std::vector<DownloadJob>& planned);

bool downloadAllowedAfterRefresh(const Preferences& prefs, const AssetState& state,
                                 const DownloadJob& job);
// Rewrites to the cancelled form the pending entries whose download may not go on.
void reconcileUnavailableDownloads(const ManifestByID& manifest, const Preferences& prefs,
                                   State& state, const Inventory& inv,
                                   const std::vector<DownloadJob>& queue);
std::vector<DownloadJob> allowedJobsAfterRefresh(const ManifestByID& manifest,
                                                 const Preferences& prefs, const State& state,
                                                 const std::vector<DownloadJob>& queue);
std::vector<DownloadJob> mergeQueue(const std::vector<DownloadJob>& a,
                                    const std::vector<DownloadJob>& b);

struct QueueInputs {
  const ManifestByID& manifest;
  const Preferences& prefs;
  const State& state;
  const std::vector<DownloadJob>& queue;  // the current queue
  const std::vector<DownloadJob>& planned;
  std::string_view active_asset_id;
};
std::vector<DownloadJob> queueAfterRefresh(const QueueInputs& in);

// The new scan plus the previous inventory's entries the manifest no longer lists and the
// scan did not find.
Inventory InventoryAfterRefresh(const Inventory& scanned, const Inventory& previous,
                                const ManifestByID& manifest);

}  // namespace ombrel::assets
