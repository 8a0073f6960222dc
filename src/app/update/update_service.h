// The UI's access to updating: check for a newer release, download its installer into the
// per-user update cache with progress events, have the update library verify it and start it
// elevated, then quit so the installer can replace the program (it, not this program, starts
// the updater). Also the outcome of the last update, the tray's update-check requests and a
// small log of failed downloads and launches.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "platform/shell/bridge_table.h"
#include "platform/shell/shell_context_hold.h"
#include "update/durable/completion_marker.h"
#include "update/installer/installer_launch.h"
#include "update/release/update_checker.h"

namespace ombrel::app {

struct UpdateCheckResult {
  std::string Status;  // "available", "none" or "recovery_required"
  std::optional<update::UpdateInfo> Info;
  std::string MinimumVersion;
};

// Optional capabilities of a checker, asked for at each download.
class progressUpdateChecker {
 public:
  virtual ~progressUpdateChecker() = default;
  virtual base::Error DownloadWithProgress(const base::Context& ctx, const update::UpdateInfo& release,
                                           const std::filesystem::path& destination,
                                           const update::DownloadProgressFunc& progress) = 0;
};
// Our own installer travels with a detached signature, fetched beside it.
class signatureUpdateChecker {
 public:
  virtual ~signatureUpdateChecker() = default;
  virtual base::Error DownloadDetachedSignature(const base::Context& ctx, const update::UpdateInfo& release,
                                                const std::filesystem::path& destination) = 0;
};

// What the elevated start is given: where the installer's words go, and whether the installer
// has taken over (its guard asked this copy to close, which cancels the service's context).
struct InstallerHandOver {
  int stderr_fd = -1;
  std::function<bool()> took_over;
};
using ApplicationInstallerStarter =
    std::function<base::Error(const update::ExecutableLaunchLock&, const InstallerHandOver&)>;
// The installer started elevated as a child of this copy, which waits until it takes over or
// hears how the start ended.
base::Error startInstallerAndWatch(const update::ExecutableLaunchLock& lock, const InstallerHandOver& hand_over);

// What the service reaches outside itself; tests replace the parts they watch. The launch's
// verification is always the update library's.
struct UpdateServiceDeps {
  // The update cache folder (not yet created).
  std::function<base::Result<std::filesystem::path>()> cacheDir;
  update::ReleaseSignaturePolicy policy;
  // The elevated start of the verified copy; it returns once the installer took over.
  ApplicationInstallerStarter start;
  std::function<base::Result<std::optional<update::CompletionMarker>>()> consumeCompletionMarker;
};
UpdateServiceDeps DefaultUpdateServiceDeps();

class UpdateService {
 public:
  UpdateService(std::shared_ptr<update::Checker> checker, std::string version,
                UpdateServiceDeps deps = DefaultUpdateServiceDeps());

  // The window shell (events, its quit) and the context checks and downloads run under.
  void SetContext(platform::ShellContext* shell, base::Context lifetime);
  // At the shell's shutdown: a call or a tray request still under way (their threads outlive
  // the shell) reaches the shell no more once this returns.
  void detachShell();
  void setQuitHandler(std::function<void()> quit);

  base::Result<std::optional<update::UpdateInfo>> CheckForUpdate();
  base::Result<UpdateCheckResult> CheckForUpdateResult();
  base::Error DownloadAndApply(std::string_view version);
  base::Error RunDownloadedInstaller(std::string_view version);
  // Reads and clears the outcome of the last update (its marker, or the note of an update
  // started through the elevation prompt, whose installer then leaves the cache once installed),
  // and keeps it for the UI: the application does this at start, window or not.
  void ReadCompletedUpdateAtStart();
  // The outcome of the last update, handed over once per process: read here unless it was read
  // at start.
  base::Result<std::optional<update::CompletionMarker>> ConsumeCompletedUpdate();
  // For a failed update started through the elevation prompt: what the installer (its guard)
  // said, for the outcome ConsumeCompletedUpdate handed over last; empty otherwise.
  std::string CompletedUpdateDetail() const;
  uint64_t ConsumePendingUpdateChecks();
  bool ConsumePendingUpdateCheck();
  void SkipUpdate() {}

  // The tray's "check for updates" (after the window is shown): the UI collects it with the
  // consume operations.
  void RequestUpdateCheck();

  base::Result<std::filesystem::path> cachedInstallerPath() const;

 private:
  base::Error Apply(std::string_view version, bool download);
  base::Result<std::optional<update::CompletionMarker>> ReadCompletedUpdate(std::string* detail);
  base::Context CallContext() const;
  void requestQuit();
  void emitProgress(int percent, std::string_view stage);
  void recordUpdateDiagnostic(std::string_view version, std::string_view stage, const base::Error& error);

  std::shared_ptr<update::Checker> checker_;
  const std::string version_;
  UpdateServiceDeps deps_;
  platform::ShellContextHold shell_;
  mutable std::mutex lifetime_mu_;
  std::optional<base::Context> lifetime_;
  std::shared_mutex quit_mu_;
  std::function<void()> quit_;
  std::mutex check_mu_;
  std::atomic<uint64_t> pending_checks_{0};
  std::atomic<bool> applying_{false};
  std::shared_mutex last_mu_;
  std::optional<update::UpdateInfo> last_;
  mutable std::mutex completed_mu_;
  bool completed_read_ = false;
  std::optional<update::CompletionMarker> completed_;  // read, not yet handed over
  std::string completed_detail_, handed_detail_;
};

// The percentage of a download's progress: 5 to 85.
int downloadProgressPercent(const update::DownloadProgress& progress);
// Emits "downloading" only for a percentage above the last one passed on (starting at start).
update::DownloadProgressFunc newDownloadProgressReporter(int start, std::function<void(int)> emit);

nlohmann::json UpdateInfoJSON(const update::UpdateInfo& info);
nlohmann::json CompletionMarkerJSON(const update::CompletionMarker& marker);

void BindUpdateService(platform::BridgeTable& table, UpdateService& service);

}  // namespace ombrel::app
