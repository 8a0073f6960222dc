#include "engine/assets/service.h"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/files/keyed_merge.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/assets/assets_lock.h"
#include "engine/assets/install_recipe.h"
#include "engine/assets/safe_path.h"
#include "engine/assets/staging.h"
#include "platform/files/remove_tree.h"

namespace ombrel::assets {
namespace fs = std::filesystem;

base::Error ErrAssetNotAvailable(std::string_view asset_id) {
  return base::Error::Format("asset {} is not available for the current account", asset_id);
}

namespace {

bool IsPendingStatus(std::string_view s) {
  return s == kStatusQueued || s == kStatusDownloading || s == kStatusInstalling;
}

bool KindAutoAllowed(const Preferences& p, std::string_view kind) {
  if (kind == kKindVoice) return p.AutoDownloadVoices;
  if (kind == kKindSTTProcessor) return p.AutoDownloadProcessors;
  return true;
}

// An entry that says installed while the scan found no copy: the folder was deleted behind the
// program's back (or by a clean-up of an older version). A folder with its old copy aside is in
// the middle of a swap (another program's, or one a kill broke off that recovery will finish)
// and keeps its entry.
void markVanishedInstallsMissing(const ManifestByID& manifest, const fs::path& user_dir, const Inventory& inv,
                                 State& state) {
  for (auto& [id, st] : state.Assets) {
    if (!StatusIsInstalled(st.Status) || inv.Installed.contains(id)) continue;
    auto m = manifest.find(id);
    if (m == manifest.end()) continue;
    if (auto dir = InstallFolder(user_dir, m->second); dir && !user_dir.empty()) {
      if (IsReplacedCopy(AsideFolder(*dir))) continue;
    }
    st = normaliseCancelledDownloadState(st, nullptr);
  }
}

}  // namespace

Service::Service(ServiceConfig cfg)
    : store_(cfg.store ? cfg.store : std::make_shared<MemoryStateStore>()),
      manifest_client_(std::move(cfg.manifest_client)),
      downloader_(std::move(cfg.downloader)),
      scanner_(std::move(cfg.scanner)),
      prefs_(std::move(cfg.preferences)),
      user_dir_(std::move(cfg.user_models_dir)),
      bundled_dir_(std::move(cfg.bundled_models_dir)),
      staging_dir_(std::move(cfg.staging_dir)),
      assets_dir_(staging_dir_.empty() ? fs::path() : staging_dir_.parent_path()),
      permission_(std::move(cfg.download_permission)),
      on_snapshot_(std::move(cfg.on_snapshot)),
      before_loop_end_(std::move(cfg.before_loop_end)) {
  std::lock_guard lk(mu_);
  if (cfg.manifest) manifest_ = *cfg.manifest;
  inventory_.Installed = std::move(cfg.installed);
  if (auto loaded = LoadStateLocked()) state_ = std::move(*loaded);
  saved_ = state_;
  if (cfg.manifest) {
    const ManifestByID byID = IndexManifest(manifest_);
    for (const auto& [id, st] : state_.Assets) {
      auto m = byID.find(id);
      if (IsPendingStatus(st.Status) && m != byID.end()) queue_.push_back({id, m->second, st.DownloadReason});
    }
  }
  emitter_ = base::Thread("Assets", [this] { EmitterLoop(); });
}

Service::~Service() {
  {
    // No runner takes another job; the running one ends at once.
    std::lock_guard lk(mu_);
    paused_ = true;
    if (active_cancel_) active_cancel_();
  }
  std::vector<std::thread> tasks;
  {
    std::lock_guard lk(tasks_mu_);
    tasks.swap(tasks_);
  }
  for (std::thread& t : tasks) t.join();
  {
    std::lock_guard lk(emit_mu_);
    emit_stop_ = true;
  }
  emit_cv_.notify_all();
  emitter_.join();
}

// A damaged state file is set aside and the state rebuilt from the scan, instead of failing
// every refresh until some other operation happens to overwrite it.
base::Result<State> Service::LoadStateLocked() {
  auto loaded = store_->Load();
  if (loaded) return loaded;
  auto aside = store_->SetAsideDamaged();
  if (!aside) return std::unexpected(base::Join(loaded.error(), aside.error()));
  base::Logf("[Assets] state unreadable, set aside path={} err={}", base::Quote(*aside),
             base::Quote(loaded.error().Message()));
  return State{};
}

void Service::EmitterLoop() {
  std::unique_lock lk(emit_mu_);
  for (;;) {
    emit_cv_.wait(lk, [&] { return emit_stop_ || !emit_queue_.empty(); });
    if (emit_queue_.empty()) return;
    AssetDownloadSnapshot s = std::move(emit_queue_.front());
    emit_queue_.pop_front();
    emitting_ = true;
    lk.unlock();
    if (on_snapshot_) on_snapshot_(s);
    lk.lock();
    emitting_ = false;
    emit_cv_.notify_all();
  }
}

void Service::FlushSnapshots() {
  std::unique_lock lk(emit_mu_);
  emit_cv_.wait(lk, [&] { return emit_queue_.empty() && !emitting_; });
}

AssetDownloadSnapshot Service::SnapshotLocked() const {
  AssetDownloadSnapshot s;
  s.State = state_;
  if (s.State.Version == 0) s.State.Version = 1;
  s.Inventory = inventory_;
  s.Queue = queue_;
  s.ActiveAssetID = active_id_;
  s.Paused = paused_;
  for (const ManifestAsset& a : manifest_.Assets) {
    int64_t size = 0;
    for (const ManifestFile& f : a.Files) {
      if (f.Size > 0) size = f.Size > std::numeric_limits<int64_t>::max() - size ? std::numeric_limits<int64_t>::max() : size + f.Size;
    }
    s.Available.push_back({a.ID, a.Kind, a.Label, a.Revision, size});
  }
  return s;
}

void Service::EmitLocked() {
  if (!on_snapshot_) return;
  AssetDownloadSnapshot s = SnapshotLocked();
  {
    std::lock_guard lk(emit_mu_);
    emit_queue_.push_back(std::move(s));
  }
  emit_cv_.notify_all();
}

AssetDownloadSnapshot Service::Snapshot() {
  std::lock_guard lk(mu_);
  return SnapshotLocked();
}

void Service::SaveLocked(bool report, base::Error* err) {
  auto saved = store_->Save(state_, saved_);
  base::Error e = saved ? base::Error() : saved.error();
  if (saved) saved_ = state_;
  if (e && report && err) *err = e;
  if (e && !report) base::Logf("[Assets] state save failed err={}", base::Quote(e.Message()));
}

base::Error Service::SaveLockedReported() {
  base::Error err;
  SaveLocked(true, &err);
  return err;
}

const ManifestAsset* Service::ManifestAssetLocked(std::string_view id) const {
  for (const ManifestAsset& a : manifest_.Assets) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

base::Error Service::Refresh(const base::Context& ctx) {
  if (!manifest_client_) return {};
  uint64_t generation = 0;
  {
    std::lock_guard lk(mu_);
    generation = ++refresh_generation_;
  }
  Manifest next = TRY(manifest_client_->FetchAssetManifest(ctx));
  TRY(ctx.Err());

  std::unique_lock lk(mu_);
  if (refresh_generation_ != generation) return {};
  // What another program saved meanwhile is taken in, except where this process has a change
  // of its own still to save; that change stays a change against the new base.
  const State stored = TRY(LoadStateLocked());
  State merged = MergeStateChanges(stored, saved_, state_);
  State base = stored;
  base.Assets = base::RebaseKeyed(saved_.Assets, state_.Assets, stored.Assets);
  Inventory scanned = inventory_;
  if (scanner_) scanned = TRY(scanner_->Scan(BuildScanRequest(next, merged)));
  TRY(ctx.Err());
  const ManifestByID byID = IndexManifest(next);
  Inventory inv = scanner_ ? InventoryAfterRefresh(scanned, inventory_, byID) : scanned;
  if (scanner_) markVanishedInstallsMissing(byID, user_dir_, inv, merged);
  reconcileUnavailableDownloads(byID, prefs_, merged, inv, queue_);
  const std::vector<DownloadJob> planned = PlanDownloads(next, merged, prefs_, inv);
  MarkPlanned(merged, planned);
  std::vector<DownloadJob> queue = queueAfterRefresh({byID, prefs_, merged, queue_, planned, active_id_});

  manifest_ = std::move(next);
  inventory_ = std::move(inv);
  state_ = std::move(merged);
  saved_ = std::move(base);
  queue_ = std::move(queue);
  cancelUnavailableActiveLocked();
  base::Error err = SaveLockedReported();
  EmitLocked();
  return err;
}

void Service::cancelUnavailableActiveLocked() {
  if (active_id_.empty()) return;
  const ManifestAsset* a = ManifestAssetLocked(active_id_);
  bool stop = a == nullptr;
  if (a) {
    const AssetState& st = state_.Assets[active_id_];
    stop = !downloadAllowedAfterRefresh(prefs_, st, {active_id_, *a, st.DownloadReason});
  }
  if (stop) ClearActiveLocked();
}

void Service::ClearActiveLocked() {
  if (active_cancel_) active_cancel_();
  active_id_.clear();
  active_cancel_ = nullptr;
}

base::Error Service::QueueManualLocked(std::string_view asset_id, bool clear_error) {
  const ManifestAsset* a = ManifestAssetLocked(asset_id);
  if (!a) return ErrAssetNotAvailable(asset_id);
  TRY(CheckInstallDir(*a, manifest_.Assets));
  AssetState& st = state_.Assets[a->ID];
  if (clear_error) st.Error.clear();
  st.Status = kStatusQueued;
  st.Revision = a->Revision;
  st.DownloadReason = kReasonManual;
  st.RemovedByUser = false;
  queue_ = mergeQueue(queue_, {{a->ID, *a, std::string(kReasonManual)}});
  base::Error err = SaveLockedReported();
  EmitLocked();
  return err;
}

base::Error Service::Install(std::string_view asset_id) {
  std::lock_guard lk(mu_);
  return QueueManualLocked(asset_id, false);
}

base::Error Service::Retry(std::string_view asset_id) {
  std::lock_guard lk(mu_);
  return QueueManualLocked(asset_id, true);
}

base::Error Service::Pause(std::string_view asset_id) {
  std::lock_guard lk(mu_);
  paused_ = true;
  if (!active_id_.empty() && (asset_id.empty() || asset_id == active_id_) && active_cancel_) {
    active_cancel_();
    interrupted_id_ = active_id_;
  }
  for (auto& [id, st] : state_.Assets) {
    if ((asset_id.empty() || id == asset_id) && IsPendingStatus(st.Status)) st.Status = kStatusPaused;
  }
  base::Error err = SaveLockedReported();
  EmitLocked();
  return err;
}

base::Error Service::Resume(std::string_view asset_id) {
  std::lock_guard lk(mu_);
  paused_ = false;
  std::vector<DownloadJob> resumed;
  for (auto& [id, st] : state_.Assets) {
    if ((!asset_id.empty() && id != asset_id) || st.Status != kStatusPaused) continue;
    const ManifestAsset* a = ManifestAssetLocked(id);
    if (!a) continue;
    st.Status = kStatusQueued;
    resumed.push_back({id, *a, st.DownloadReason});
  }
  // The job a pause broke off goes on first, not behind the ones that were waiting.
  std::vector<DownloadJob> first;
  std::erase_if(resumed, [&](const DownloadJob& j) {
    if (j.AssetID != interrupted_id_) return false;
    first.push_back(j);
    return true;
  });
  if (!first.empty()) interrupted_id_.clear();
  queue_ = mergeQueue(first, mergeQueue(queue_, resumed));
  base::Error err = SaveLockedReported();
  EmitLocked();
  return err;
}

// Only the folder the asset may own: an install folder of the manifest such as "tts" or "stt"
// alone would take every voice or recogniser with it. The caller holds the install lock.
base::Error Service::removeUserInstall(const std::string& asset_id) {
  const ManifestAsset* listed = ManifestAssetLocked(asset_id);
  const ManifestAsset asset = listed ? *listed : fallbackAssetForID(asset_id);
  if (user_dir_.empty() || asset.Recipe.InstallDir.empty()) return {};
  if (CheckInstallDir(asset, manifest_.Assets)) {
    return base::Error::Format("refusing to remove install folder {}", base::Quote(asset.Recipe.InstallDir));
  }
  // Below the folder of its kind, which may be the user's link to another disk.
  return platform::RemoveTreeNoFollow(TRY(InstallFolder(user_dir_, asset)));
}

base::Error Service::Uninstall(std::string_view asset_id, const base::Context& ctx) {
  TRY(CheckAssetID(asset_id));
  const platform::StoreFileLock install_lock = TRY(LockInstalls(assets_dir_, ctx));
  std::lock_guard lk(mu_);
  const std::string id(asset_id);
  if (auto it = inventory_.Installed.find(id); it != inventory_.Installed.end() && it->second.Source == kSourceBundled) {
    return {};
  }
  TRY(removeUserInstall(id));
  inventory_.Installed.erase(id);
  AssetState& st = state_.Assets[id];
  st.Status = kStatusMissing;
  st.SHA256.clear();
  st.Error.clear();
  st.DownloadReason.clear();
  st.RemovedByUser = true;
  base::Error err = SaveLockedReported();
  EmitLocked();
  return err;
}

std::vector<std::string> Service::CleanUnused(const CleanUnusedInput& in, const base::Context& ctx) {
  auto install_lock = LockInstalls(assets_dir_, ctx);
  if (!install_lock) {
    base::Logf("[Assets] clean unused skipped err={}", base::Quote(install_lock.error().Message()));
    return {};
  }
  std::lock_guard lk(mu_);
  std::set<std::string> keep;
  for (const std::string& v : in.ProfileVoiceIDs) {
    if (auto t = base::TrimUnicodeSpace(v); !t.empty()) keep.insert(VoiceAssetID(t));
  }
  if (auto t = base::TrimUnicodeSpace(in.ActiveSTTProcessor); !t.empty()) keep.insert(STTProcessorAssetID(t));
  for (const std::string& id : in.InProgressAssetIDs) keep.insert(std::string(base::TrimUnicodeSpace(id)));
  for (const DownloadJob& j : queue_) keep.insert(j.AssetID);
  if (!active_id_.empty()) keep.insert(active_id_);
  for (const auto& [id, st] : state_.Assets) {
    if (IsPendingStatus(st.Status) || st.Status == kStatusPaused) keep.insert(id);
  }
  std::vector<std::string> removed;
  for (auto it = inventory_.Installed.begin(); it != inventory_.Installed.end();) {
    const std::string id = it->first;
    if (it->second.Source != kSourceUser || keep.contains(id) || CheckAssetID(id) ||
        removeUserInstall(id)) {
      ++it;
      continue;
    }
    it = inventory_.Installed.erase(it);
    state_.Assets.erase(id);
    removed.push_back(id);
  }
  // Staging of a download that is not waiting or running is stale: a finished one was already
  // installed, an abandoned one would only fill the disk.
  std::set<std::string> staged_keep;
  for (const auto& [id, st] : state_.Assets) {
    if (IsPendingStatus(st.Status) || st.Status == kStatusPaused || st.Status == kStatusErrored) {
      staged_keep.insert(safeAssetDirName(id) + "/" + revisionDir(st.Revision));
    }
  }
  RemoveStaleStaging(staging_dir_, staged_keep);
  std::sort(removed.begin(), removed.end());
  SaveLocked(false);
  EmitLocked();
  return removed;
}

void Service::SetPreferences(const Preferences& prefs) {
  std::lock_guard lk(mu_);
  prefs_ = prefs;
  pruneDisabledAutoDownloadsLocked();
  SaveLocked(false);
  EmitLocked();
}

void Service::pruneDisabledAutoDownloadsLocked() {
  std::vector<DownloadJob> kept;
  for (const DownloadJob& j : queue_) {
    auto entry = state_.Assets.find(j.AssetID);
    std::string reason = entry == state_.Assets.end() ? "" : normalisedDownloadReason(entry->second.DownloadReason);
    if (reason.empty()) reason = normalisedDownloadReason(j.DownloadReason);
    if (isAutomaticReason(reason) && !KindAutoAllowed(prefs_, j.Asset.Kind)) {
      if (entry != state_.Assets.end() &&
          (entry->second.Status == kStatusQueued || entry->second.Status == kStatusPaused)) {
        auto inst = inventory_.Installed.find(j.AssetID);
        entry->second = normaliseCancelledDownloadState(
            entry->second, inst == inventory_.Installed.end() ? nullptr : &inst->second);
      }
      continue;
    }
    kept.push_back(j);
  }
  queue_ = std::move(kept);
  if (active_id_.empty()) return;
  const ManifestAsset* a = ManifestAssetLocked(active_id_);
  AssetState& st = state_.Assets[active_id_];
  if (a && isAutomaticReason(st.DownloadReason) && !KindAutoAllowed(prefs_, a->Kind)) {
    auto inst = inventory_.Installed.find(active_id_);
    st = normaliseCancelledDownloadState(st, inst == inventory_.Installed.end() ? nullptr : &inst->second);
    ClearActiveLocked();
  }
}

void Service::UpdateProgress(const DownloadProgress& p) {
  if (base::TrimUnicodeSpace(p.AssetID).empty()) return;
  std::lock_guard lk(mu_);
  if (p.AssetID != active_id_ || paused_) return;
  AssetState& st = state_.Assets[active_id_];
  if (st.Status != kStatusDownloading) return;
  st.BytesComplete = p.BytesComplete;
  st.BytesTotal = p.BytesTotal;
  st.Progress = p.Progress;
  EmitLocked();
}

}  // namespace ombrel::assets
