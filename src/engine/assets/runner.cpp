// The job runner of the asset service: one loop at a time drains the queue; a Start that
// arrives while a loop runs is remembered and may take over when that loop ends.
#include <system_error>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/assets/assets_lock.h"
#include "engine/assets/install_recipe.h"
#include "engine/assets/safe_path.h"
#include "engine/assets/service.h"
#include "engine/assets/staging.h"

namespace ombrel::assets {
namespace fs = std::filesystem;
namespace {

bool Dead(const base::Context& ctx) { return ctx.IsDone(); }
bool SameStart(const base::Context& a, const base::Context& b) { return a.state() == b.state(); }

}  // namespace

std::pair<bool, uint64_t> Service::observeDownloadPermission() {
  std::lock_guard lk(permission_mu_);
  const bool ok = !permission_ || permission_();
  return {ok, ++permission_seq_};
}

void Service::compactPendingStartsLocked() {
  std::erase_if(pending_, [](const PendingStart& p) { return Dead(p.ctx); });
}

void Service::addPendingStartLocked(const base::Context& ctx, bool permitted, uint64_t observation) {
  compactPendingStartsLocked();
  if (Dead(ctx)) return;
  for (PendingStart& p : pending_) {
    if (SameStart(p.ctx, ctx)) {
      if (permitted && observation > p.permitted) p.permitted = observation;
      return;
    }
  }
  pending_.push_back({ctx, permitted ? observation : 0});
}

base::Error Service::Start(const base::Context& ctx) {
  TRY(ctx.Err());
  if (!downloader_) return {};
  bool run_now = false;
  {
    std::lock_guard lk(mu_);
    if (!running_) {
      running_ = true;
      compactPendingStartsLocked();
      run_now = true;
    }
  }
  if (!run_now) {
    const auto [permitted, observation] = observeDownloadPermission();
    std::lock_guard lk(mu_);
    if (running_) {
      addPendingStartLocked(ctx, permitted, observation);
      return {};
    }
    running_ = true;
    compactPendingStartsLocked();
  }
  return runStart(ctx);
}

bool Service::hasRunnableQueuedJob() const { return !paused_ && !queue_.empty(); }

bool Service::EndStart(EndCause cause, uint64_t observation) {
  if (before_loop_end_) before_loop_end_();
  std::optional<PendingStart> successor;
  {
    std::lock_guard lk(mu_);
    compactPendingStartsLocked();
    const bool work = hasRunnableQueuedJob();
    if (cause == EndCause::kEmptyQueue && work) return false;
    if (work && cause == EndCause::kRefused) {
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->permitted > observation) {
          successor = *it;
          pending_.erase(it);
          break;
        }
      }
      if (!successor) pending_.clear();
    } else if (work && cause == EndCause::kContextEnded) {
      if (!pending_.empty()) {
        successor = pending_.front();
        pending_.erase(pending_.begin());
      }
    } else {
      pending_.clear();
    }
    running_ = false;
  }
  if (successor) ScheduleHandOver(std::move(*successor));
  return true;
}

void Service::ScheduleHandOver(PendingStart successor) {
  std::lock_guard lk(tasks_mu_);
  tasks_.emplace_back(base::Thread("Assets", [this, s = std::move(successor)] { startPending(s); }));
}

void Service::startPending(PendingStart successor) {
  if (Dead(successor.ctx)) {
    scheduleNextPendingStart();
    return;
  }
  (void)Start(successor.ctx);
}

void Service::scheduleNextPendingStart() {
  std::optional<PendingStart> next;
  {
    std::lock_guard lk(mu_);
    compactPendingStartsLocked();
    if (running_ || !hasRunnableQueuedJob() || pending_.empty()) return;
    next = pending_.front();
    pending_.erase(pending_.begin());
  }
  ScheduleHandOver(std::move(*next));
}

base::Error Service::runStart(const base::Context& ctx) {
  auto ended = [&]() -> base::Error {
    EndStart(EndCause::kContextEnded, 0);
    return ctx.Err();
  };
  for (;;) {
    if (ctx.IsDone()) return ended();
    if (permission_) {
      const auto [ok, observation] = observeDownloadPermission();
      if (!ok) {
        EndStart(EndCause::kRefused, observation);
        return {};
      }
    }
    std::optional<DownloadJob> job = nextJob();
    if (!job) {
      if (EndStart(EndCause::kEmptyQueue, 0)) return {};
      continue;
    }
    base::Error err = runJob(ctx, *job);
    bool recorded = false;
    if (err) {
      if (ctx.IsDone()) {
        ClearActive(job->AssetID);
        return ended();
      }
      if (base::Is(err, base::ContextCanceled())) {
        ClearActive(job->AssetID);
      } else {
        recorded = markErrored(*job, err);
      }
    } else {
      if (ctx.IsDone()) {
        ClearActive(job->AssetID);
        return ended();
      }
      recorded = markDownloaded(*job);
    }
    if (ctx.IsDone()) return ended();
    if (recorded) continue;
    bool runnable = false;
    {
      std::lock_guard lk(mu_);
      runnable = hasRunnableQueuedJob();
    }
    if (!runnable && EndStart(EndCause::kEmptyQueue, 0)) return base::ContextCanceled();
  }
}

std::optional<DownloadJob> Service::nextJob() {
  std::lock_guard lk(mu_);
  if (paused_ || queue_.empty()) return std::nullopt;
  DownloadJob job = queue_.front();
  queue_.erase(queue_.begin());
  active_id_ = job.AssetID;
  active_cancel_ = nullptr;
  AssetState& st = state_.Assets[job.AssetID];
  st.Status = kStatusDownloading;
  st.Revision = job.Asset.Revision;
  st.Error.clear();
  std::string reason = normalisedDownloadReason(st.DownloadReason);
  if (reason.empty()) reason = normalisedDownloadReason(job.DownloadReason);
  st.DownloadReason = reason;
  job.DownloadReason = reason;
  SaveLocked(false);
  EmitLocked();
  return job;
}

bool Service::JobStillCurrentLocked(const DownloadJob& job, std::string_view status) const {
  if (paused_ || active_id_ != job.AssetID) return false;
  auto st = state_.Assets.find(job.AssetID);
  if (st == state_.Assets.end() || st->second.Status != status) return false;
  const ManifestAsset* a = ManifestAssetLocked(job.AssetID);
  return a && a->Revision == job.Asset.Revision;
}

base::Error Service::runJob(const base::Context& ctx, const DownloadJob& job) {
  base::CancelableContext jc = base::WithCancel(ctx);
  base::ScopedCancel cancel_on_exit(jc.cancel);
  {
    std::lock_guard lk(mu_);
    auto st = state_.Assets.find(job.AssetID);
    if (paused_ || active_id_ != job.AssetID || st == state_.Assets.end() || st->second.Status != kStatusDownloading) {
      return base::ContextCanceled();
    }
    active_cancel_ = jc.cancel;
  }
  {
    std::lock_guard lk(mu_);
    TRY(CheckInstallDir(job.Asset, manifest_.Assets));
  }
  // Another program on this configuration folder may be running the same asset's job.
  const platform::StoreFileLock job_lock = TRY(LockAssetJob(assets_dir_, job.AssetID, jc.ctx));
  // The program that held the lock may have installed this very revision meanwhile.
  if (adoptOtherProgramsInstall(job)) return {};
  const fs::path stage = RevisionStagingDir(staging_dir_, job.AssetID, job.Asset.Revision);
  const std::vector<FileDownload> files = TRY(StagedDownloads(staging_dir_, job.Asset));
  for (const FileDownload& f : files) {
    auto r = downloader_->Download(jc.ctx, f);
    if (!r) {
      if (base::Error e = jc.ctx.Err()) return e;
      return r.error();
    }
    TRY(jc.ctx.Err());
  }
  TRY(jc.ctx.Err());
  if (!markInstalling(job)) return base::ContextCanceled();
  const platform::StoreFileLock install_lock = TRY(LockInstalls(assets_dir_, jc.ctx));
  base::Error err = InstallRecipeWithRequest(
      {user_dir_, bundled_dir_, stage, job.Asset,
       [&](const fs::path& final_dir, const fs::path& temp_dir) {
         return promoteInstall(jc.ctx, final_dir, temp_dir, job);
       }});
  if (!err) {
    // The replaced copy is deleted here, off the service lock: it may be gigabytes.
    if (auto final_dir = InstallFolder(user_dir_, job.Asset)) {
      if (base::Error e = RemoveReplacedCopy(*final_dir)) {
        base::Logf("[Assets] old copy not removed asset={} err={}", base::Quote(job.AssetID), base::Quote(e.Message()));
      }
    }
    // Installed: this revision's staged files have served their purpose.
    if (base::Error e = RemoveStagedRevision(staging_dir_, job.AssetID, job.Asset.Revision)) {
      base::Logf("[Assets] staging not removed asset={} err={}", base::Quote(job.AssetID), base::Quote(e.Message()));
    }
  }
  TRY(jc.ctx.Err());
  // Said apart from a failed transfer: the files arrived whole.
  return base::Wrap(err, "install downloaded files");
}

bool Service::adoptOtherProgramsInstall(const DownloadJob& job) {
  if (!scanner_) return false;
  std::lock_guard lk(mu_);
  if (!JobStillCurrentLocked(job, kStatusDownloading)) return false;
  auto stored = store_->Load();
  if (!stored) return false;
  auto entry = stored->Assets.find(job.AssetID);
  if (entry == stored->Assets.end() || entry->second.Status != kStatusDownloaded ||
      entry->second.Revision != job.Asset.Revision || entry->second.SHA256 != assetFingerprint(job.Asset)) {
    return false;
  }
  Manifest only;
  only.Assets = {job.Asset};
  auto found = scanner_->Scan(BuildScanRequest(only, *stored));
  if (!found || !found->Installed.contains(job.AssetID)) return false;
  commitDownloadedLocked(job);
  EmitLocked();
  return true;
}

bool Service::markInstalling(const DownloadJob& job) {
  std::lock_guard lk(mu_);
  if (!JobStillCurrentLocked(job, kStatusDownloading)) return false;
  AssetState& st = state_.Assets[job.AssetID];
  st.Status = kStatusInstalling;
  st.Revision = job.Asset.Revision;
  st.BytesComplete = st.BytesTotal;
  st.Progress = 1;
  st.Error.clear();
  SaveLocked(false);
  EmitLocked();
  return true;
}

base::Error Service::promoteInstall(const base::Context& job_ctx, const fs::path& final_dir,
                                    const fs::path& temp_dir, const DownloadJob& job) {
  std::lock_guard lk(mu_);
  if (job_ctx.IsDone() || !JobStillCurrentLocked(job, kStatusInstalling)) return base::ContextCanceled();
  TRY(SwapInstallDirectories(final_dir, temp_dir));
  commitDownloadedLocked(job);
  EmitLocked();
  return {};
}

void Service::commitDownloadedLocked(const DownloadJob& job) {
  AssetState& st = state_.Assets[job.AssetID];
  const std::string fp = assetFingerprint(job.Asset);
  st = {std::string(kStatusDownloaded), job.Asset.Revision, fp, "", "", 0, 0, 1};
  inventory_.Installed[job.AssetID] = {std::string(kSourceUser), job.Asset.Revision, fp};
  active_id_.clear();
  active_cancel_ = nullptr;
  SaveLocked(false);
}

bool Service::downloadCommittedLocked(const DownloadJob& job) const {
  if (!active_id_.empty()) return false;
  auto st = state_.Assets.find(job.AssetID);
  auto inv = inventory_.Installed.find(job.AssetID);
  const std::string fp = assetFingerprint(job.Asset);
  return st != state_.Assets.end() && st->second.Status == kStatusDownloaded &&
         st->second.Revision == job.Asset.Revision && st->second.SHA256 == fp &&
         inv != inventory_.Installed.end() && inv->second.Source == kSourceUser &&
         inv->second.Revision == job.Asset.Revision && inv->second.SHA256 == fp;
}

bool Service::markDownloaded(const DownloadJob& job) {
  std::lock_guard lk(mu_);
  if (downloadCommittedLocked(job)) return true;
  if (!JobStillCurrentLocked(job, kStatusInstalling)) return false;
  commitDownloadedLocked(job);
  EmitLocked();
  return true;
}

bool Service::markErrored(const DownloadJob& job, const base::Error& err) {
  std::lock_guard lk(mu_);
  if (active_id_ != job.AssetID) return false;
  AssetState& st = state_.Assets[job.AssetID];
  if (st.Status != kStatusDownloading && st.Status != kStatusInstalling) return false;
  st.Status = kStatusErrored;
  st.Revision = job.Asset.Revision;
  st.Error = err.Message();
  active_id_.clear();
  active_cancel_ = nullptr;
  SaveLocked(false);
  EmitLocked();
  return true;
}

void Service::ClearActive(const std::string& asset_id) {
  std::lock_guard lk(mu_);
  if (active_id_ == asset_id) {
    active_id_.clear();
    active_cancel_ = nullptr;
  }
  EmitLocked();
}

}  // namespace ombrel::assets
