// The asset service: the manifest of the last refresh, the per-asset state (kept through a
// Store), the inventory, the download queue, the preferences and the pause flag; the user's
// operations on them; and the one job runner that drains the queue (Start). A snapshot goes to
// the owner after every change, in the order the changes happened, never under the lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/assets/asset_types.h"
#include "engine/assets/downloader.h"
#include "engine/assets/inventory.h"
#include "engine/assets/planning.h"
#include "engine/assets/state_store.h"

namespace ombrel::assets {

class ManifestClient {
 public:
  virtual ~ManifestClient() = default;
  virtual base::Result<Manifest> FetchAssetManifest(const base::Context& ctx) = 0;
};

struct ServiceConfig {
  std::shared_ptr<Store> store;  // memory when absent
  std::shared_ptr<ManifestClient> manifest_client;
  std::shared_ptr<Downloader> downloader;
  std::optional<InventoryScanner> scanner;
  std::optional<Manifest> manifest;
  Preferences preferences;
  std::map<std::string, InstallInfo> installed;
  std::filesystem::path user_models_dir;
  std::filesystem::path bundled_models_dir;
  std::filesystem::path staging_dir;
  std::function<bool()> download_permission;
  std::function<void(const AssetDownloadSnapshot&)> on_snapshot;
  // Tests only: runs in the runner's task with no lock held, just before the loop tries to end,
  // so a test can land a start or an install in that gap.
  std::function<void()> before_loop_end;
};

class Service {
 public:
  explicit Service(ServiceConfig cfg);
  ~Service();  // delivers the snapshots still queued, then stops its emitter
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  base::Error Refresh(const base::Context& ctx);
  base::Error Install(std::string_view asset_id);
  base::Error Retry(std::string_view asset_id);
  base::Error Repair(std::string_view asset_id) { return Retry(asset_id); }
  // Empty ID: every asset.
  base::Error Pause(std::string_view asset_id);
  base::Error Resume(std::string_view asset_id);
  // Refuses an ID whose name is not one plain folder name before touching any file; a removal
  // that fails is an error and the entry keeps its state.
  // ctx bounds the wait for the install lock, which another program's install may hold for as
  // long as its extraction takes.
  base::Error Uninstall(std::string_view asset_id, const base::Context& ctx = base::Context::Background());
  // The sorted IDs removed; stale staging folders go too. ctx as for Uninstall; when it ends
  // first, nothing is removed.
  std::vector<std::string> CleanUnused(const CleanUnusedInput& in, const base::Context& ctx = base::Context::Background());
  void SetPreferences(const Preferences& prefs);
  AssetDownloadSnapshot Snapshot();
  void UpdateProgress(const DownloadProgress& p);
  // Drains the queue one job at a time in the calling task; see runner.cpp.
  base::Error Start(const base::Context& ctx);

  // What a kill left in the user models folder: an install's swap broken off between its two
  // renames gets its old copy back (or loses it, when the new one took the name), and the
  // temporary folders of installs that never finished go. The owner calls it once at start,
  // before the engine looks for its models; it waits for the install lock with ctx.
  base::Error RecoverInterruptedInstalls(const base::Context& ctx);

  // Waits until every snapshot emitted so far has been delivered (tests, shutdown).
  void FlushSnapshots();

 private:
  struct PendingStart {
    base::Context ctx;
    uint64_t permitted = 0;
  };
  enum class EndCause { kEmptyQueue, kContextEnded, kRefused };

  // All *Locked members run with mu_ held.
  AssetDownloadSnapshot SnapshotLocked() const;
  void EmitLocked();
  void SaveLocked(bool report, base::Error* err = nullptr);
  base::Error SaveLockedReported();
  const ManifestAsset* ManifestAssetLocked(std::string_view id) const;
  base::Error QueueManualLocked(std::string_view asset_id, bool clear_error);
  void pruneDisabledAutoDownloadsLocked();
  void cancelUnavailableActiveLocked();
  void ClearActiveLocked();
  base::Error removeUserInstall(const std::string& asset_id);
  base::Result<State> LoadStateLocked();

  // Runner.
  std::pair<bool, uint64_t> observeDownloadPermission();
  void addPendingStartLocked(const base::Context& ctx, bool permitted, uint64_t observation);
  void compactPendingStartsLocked();
  base::Error runStart(const base::Context& ctx);
  bool EndStart(EndCause cause, uint64_t observation);
  void ScheduleHandOver(PendingStart successor);
  void startPending(PendingStart successor);
  void scheduleNextPendingStart();
  bool hasRunnableQueuedJob() const;
  std::optional<DownloadJob> nextJob();
  base::Error runJob(const base::Context& ctx, const DownloadJob& job);
  bool adoptOtherProgramsInstall(const DownloadJob& job);
  bool markInstalling(const DownloadJob& job);
  base::Error promoteInstall(const base::Context& job_ctx, const std::filesystem::path& final_dir,
                             const std::filesystem::path& temp_dir, const DownloadJob& job);
  bool markDownloaded(const DownloadJob& job);
  bool downloadCommittedLocked(const DownloadJob& job) const;
  void commitDownloadedLocked(const DownloadJob& job);
  bool markErrored(const DownloadJob& job, const base::Error& err);
  void ClearActive(const std::string& asset_id);
  bool JobStillCurrentLocked(const DownloadJob& job, std::string_view status) const;

  void EmitterLoop();

  mutable std::mutex mu_;
  std::mutex permission_mu_;
  uint64_t permission_seq_ = 0;

  std::shared_ptr<Store> store_;
  std::shared_ptr<ManifestClient> manifest_client_;
  std::shared_ptr<Downloader> downloader_;
  std::optional<InventoryScanner> scanner_;
  Manifest manifest_;
  uint64_t refresh_generation_ = 0;
  Preferences prefs_;
  Inventory inventory_;
  const std::filesystem::path user_dir_, bundled_dir_, staging_dir_;
  const std::filesystem::path assets_dir_;  // holds the locks across processes; "" for none
  std::function<bool()> permission_;
  std::function<void(const AssetDownloadSnapshot&)> on_snapshot_;
  std::function<void()> before_loop_end_;
  State state_;
  // state_ as this process last loaded or saved it: a save writes only what changed since, so
  // the entries another program saved meanwhile stay.
  State saved_;
  std::vector<DownloadJob> queue_;
  std::string active_id_;
  base::CancelFunc active_cancel_;
  std::string interrupted_id_;  // the running job's asset when a pause cancelled it
  bool paused_ = false;
  bool running_ = false;
  std::vector<PendingStart> pending_;

  // Snapshots wait here in the order taken; one thread delivers them.
  std::mutex emit_mu_;
  std::condition_variable emit_cv_;
  std::deque<AssetDownloadSnapshot> emit_queue_;
  bool emitting_ = false;
  bool emit_stop_ = false;
  std::thread emitter_;
  // Hand-over tasks of the runner, joined at destruction.
  std::mutex tasks_mu_;
  std::vector<std::thread> tasks_;
};

// "asset %s is not available for the current account".
base::Error ErrAssetNotAvailable(std::string_view asset_id);

}  // namespace ombrel::assets
