#include "engine/assets/planning.h"

#include <algorithm>
#include <set>

#include "base/text/trim.h"

namespace ombrel::assets {

ManifestByID IndexManifest(const Manifest& m) {
  ManifestByID out;
  for (const ManifestAsset& a : m.Assets) out.emplace(a.ID, a);
  return out;
}

bool installedCurrentForAsset(std::string_view source, int64_t revision, std::string_view fingerprint,
                              const ManifestAsset& asset) {
  if (revision < asset.Revision) return false;
  if (source == kSourceBundled) return true;
  if (fingerprint.empty()) return false;
  return fingerprint == assetFingerprint(asset);
}

bool shouldMigrateSelectedSTTAsset(const Preferences& prefs, const ManifestAsset& asset,
                                   const AssetState& state) {
  if (asset.Kind != kKindSTTProcessor) return false;
  if (asset.ID != STTProcessorAssetID(base::TrimUnicodeSpace(prefs.ActiveSTTProcessor))) return false;
  if (!StatusIsInstalled(state.Status)) return false;
  return !installedCurrentForAsset(kSourceUser, state.Revision, state.SHA256, asset);
}

namespace {

const AssetState& EntryOf(const State& state, const std::string& id) {
  static const AssetState kEmpty;
  auto it = state.Assets.find(id);
  return it == state.Assets.end() ? kEmpty : it->second;
}

bool IsPending(std::string_view status) {
  return status == kStatusPaused || status == kStatusQueued || status == kStatusDownloading ||
         status == kStatusInstalling;
}

}  // namespace

std::vector<DownloadJob> PlanDownloads(const Manifest& m, const State& state,
                                       const Preferences& prefs, const Inventory& inv) {
  std::vector<DownloadJob> out;
  for (const ManifestAsset& a : m.Assets) {
    const AssetState& st = EntryOf(state, a.ID);
    if (st.RemovedByUser) continue;  // back only when the user asks for it
    const bool migrate = shouldMigrateSelectedSTTAsset(prefs, a, st);
    if (!migrate) {
      if (a.Kind == kKindVoice && !prefs.AutoDownloadVoices) continue;
      if (a.Kind == kKindSTTProcessor && !prefs.AutoDownloadProcessors) continue;
    }
    if (auto it = inv.Installed.find(a.ID); it != inv.Installed.end() &&
        installedCurrentForAsset(it->second.Source, it->second.Revision, it->second.SHA256, a)) {
      continue;
    }
    if (IsPending(st.Status) || st.Status == kStatusErrored) continue;
    out.push_back({a.ID, a, std::string(migrate ? kReasonMigration : kReasonAuto)});
  }
  return out;
}

void MarkPlanned(State& state, const std::vector<DownloadJob>& planned) {
  for (const DownloadJob& j : planned) {
    AssetState& st = state.Assets[j.AssetID];
    st.Status = kStatusQueued;
    st.Revision = j.Asset.Revision;
    st.Error.clear();
    st.DownloadReason = j.DownloadReason;
  }
}

bool downloadAllowedAfterRefresh(const Preferences& prefs, const AssetState& state,
                                 const DownloadJob& job) {
  std::string reason = normalisedDownloadReason(state.DownloadReason);
  if (reason.empty()) reason = normalisedDownloadReason(job.DownloadReason);
  if (reason == kReasonManual || reason == kReasonMigration) return true;
  if (job.Asset.Kind == kKindVoice) return prefs.AutoDownloadVoices;
  if (job.Asset.Kind == kKindSTTProcessor) return prefs.AutoDownloadProcessors;
  return true;
}

void reconcileUnavailableDownloads(const ManifestByID& manifest, const Preferences& prefs,
                                   State& state, const Inventory& inv,
                                   const std::vector<DownloadJob>& queue) {
  for (auto& [id, st] : state.Assets) {
    if (!IsPending(st.Status)) continue;
    DownloadJob job{id, {}, ""};
    for (const DownloadJob& q : queue) {
      if (q.AssetID == id) {
        job = q;
        break;
      }
    }
    auto m = manifest.find(id);
    if (m != manifest.end()) {
      job.Asset = m->second;
      if (downloadAllowedAfterRefresh(prefs, st, job)) continue;
    }
    auto installed = inv.Installed.find(id);
    st = normaliseCancelledDownloadState(st, installed == inv.Installed.end() ? nullptr : &installed->second);
  }
}

std::vector<DownloadJob> allowedJobsAfterRefresh(const ManifestByID& manifest,
                                                 const Preferences& prefs, const State& state,
                                                 const std::vector<DownloadJob>& queue) {
  std::vector<DownloadJob> out;
  for (DownloadJob job : queue) {
    auto m = manifest.find(job.AssetID);
    if (m == manifest.end()) continue;
    job.Asset = m->second;
    const AssetState& st = EntryOf(state, job.AssetID);
    if (!downloadAllowedAfterRefresh(prefs, st, job)) continue;
    if (std::string r = normalisedDownloadReason(st.DownloadReason); !r.empty()) job.DownloadReason = r;
    out.push_back(std::move(job));
  }
  return out;
}

std::vector<DownloadJob> mergeQueue(const std::vector<DownloadJob>& a,
                                    const std::vector<DownloadJob>& b) {
  std::vector<DownloadJob> out;
  std::set<std::string> seen;
  for (const auto* list : {&a, &b}) {
    for (const DownloadJob& j : *list) {
      if (seen.insert(j.AssetID).second) out.push_back(j);
    }
  }
  return out;
}

std::vector<DownloadJob> queueAfterRefresh(const QueueInputs& in) {
  const std::vector<DownloadJob> kept = allowedJobsAfterRefresh(in.manifest, in.prefs, in.state, in.queue);
  std::vector<DownloadJob> planned;
  for (const DownloadJob& j : in.planned) {
    if (j.AssetID != in.active_asset_id) planned.push_back(j);
  }
  std::vector<DownloadJob> merged = mergeQueue(kept, planned);
  std::vector<DownloadJob> from_state;
  for (const auto& [id, st] : in.state.Assets) {
    if (st.Status != kStatusQueued && st.Status != kStatusDownloading && st.Status != kStatusInstalling) continue;
    if (id == in.active_asset_id) continue;
    auto m = in.manifest.find(id);
    if (m == in.manifest.end()) continue;
    from_state.push_back({id, m->second, st.DownloadReason});
  }
  return mergeQueue(merged, from_state);
}

Inventory InventoryAfterRefresh(const Inventory& scanned, const Inventory& previous,
                                const ManifestByID& manifest) {
  Inventory out = scanned;
  for (const auto& [id, info] : previous.Installed) {
    if (!manifest.contains(id) && !out.Installed.contains(id)) out.Installed[id] = info;
  }
  return out;
}

}  // namespace ombrel::assets
