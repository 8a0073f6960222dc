#include "app/update/update_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "app/update/update_diagnostics.h"
#include "app/update/interactive_outcome.h"
#include "app/update/update_handover.h"
#include "base/errors/log.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "platform/folders/folders.h"
#include "platform/unique_fd.h"
#include "update/release/artifact_signature.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using base::Error;

// The cache's one installer name, which the updates folder's layout fixes (the same as the
// release's signed original file name).
constexpr std::string_view kInstallerName = "ombrel-windows-amd64-installer.exe";

bool SameVersionText(std::string_view a, std::string_view b) {
  return base::ToLowerSimple(std::string(a)) == base::ToLowerSimple(std::string(b));
}

void RemoveInstaller(const fs::path& installer) {
  std::error_code ec;
  fs::remove(installer, ec);
  fs::remove(installer.string() + std::string(update::kArtifactSignatureSuffix), ec);
  fs::remove(installer.parent_path() / kInstallerLogName, ec);
}

}  // namespace

UpdateServiceDeps DefaultUpdateServiceDeps() {
  UpdateServiceDeps d;
  d.cacheDir = [] { return platform::UpdatesCacheDir(); };
  d.policy = update::BuildReleaseSignaturePolicy();
  d.start = startInstallerAndWatch;
  d.consumeCompletionMarker = [] { return ProcessUpdateHandover().ConsumeCompletionMarker(); };
  return d;
}

Error startInstallerAndWatch(const update::ExecutableLaunchLock& lock, const InstallerHandOver& hand_over) {
  const update::ElevatedInstaller installer = TRY(update::startElevatedInstaller(lock, hand_over.stderr_fd));
  return update::watchElevatedInstaller(installer, hand_over.took_over);
}

UpdateService::UpdateService(std::shared_ptr<update::Checker> checker, std::string version, UpdateServiceDeps deps)
    : checker_(std::move(checker)), version_(std::move(version)), deps_(std::move(deps)) {}

void UpdateService::SetContext(platform::ShellContext* shell, base::Context lifetime) {
  {
    std::lock_guard lock(lifetime_mu_);
    lifetime_ = std::move(lifetime);
  }
  shell_.Attach(shell);
}

void UpdateService::detachShell() { shell_.Release(); }

void UpdateService::setQuitHandler(std::function<void()> quit) {
  std::unique_lock lock(quit_mu_);
  quit_ = std::move(quit);
}

base::Context UpdateService::CallContext() const {
  std::lock_guard lock(lifetime_mu_);
  return lifetime_ ? *lifetime_ : base::Context::Background();
}

base::Result<std::optional<update::UpdateInfo>> UpdateService::CheckForUpdate() {
  std::lock_guard lock(check_mu_);
  auto found = checker_->Check(CallContext(), version_);
  if (!found) {
    if (base::Is(found.error(), update::ErrMinimumVersionRequired())) {
      std::unique_lock last(last_mu_);
      last_.reset();
    }
    return base::Fail(base::Wrap(found.error(), "check for update"));
  }
  std::unique_lock last(last_mu_);
  last_ = *found;
  return *found;
}

base::Result<UpdateCheckResult> UpdateService::CheckForUpdateResult() {
  auto found = CheckForUpdate();
  if (!found) {
    if (auto* min = base::As<update::MinimumVersionRequiredError>(found.error())) {
      return UpdateCheckResult{"recovery_required", std::nullopt, min->MinimumVersion};
    }
    return base::Fail(found.error());
  }
  if (*found) return UpdateCheckResult{"available", *found, ""};
  return UpdateCheckResult{"none", std::nullopt, ""};
}

base::Result<fs::path> UpdateService::cachedInstallerPath() const {
  auto dir = deps_.cacheDir();
  if (!dir) return base::Fail(base::Wrap(dir.error(), "locate per-user update cache"));
  std::error_code ec;
  const fs::path abs = fs::absolute(*dir, ec);
  if (ec) return base::Fail(base::Wrap(Error::New(ec.message()), "resolve per-user update cache"));
  if (Error e = createPrivateDirectory(abs)) return base::Fail(base::Wrap(e, "create per-user update cache"));
  return abs / kInstallerName;
}

Error UpdateService::DownloadAndApply(std::string_view version) { return Apply(version, true); }
Error UpdateService::RunDownloadedInstaller(std::string_view version) { return Apply(version, false); }

Error UpdateService::Apply(std::string_view version, bool download) {
  bool idle = false;
  if (!applying_.compare_exchange_strong(idle, true)) {
    return Error::New("another Ombrel update is already in progress");
  }
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{applying_};

  std::optional<update::UpdateInfo> release;
  {
    std::shared_lock lock(last_mu_);
    release = last_;
  }
  if (!release) {
    return Error::New(download ? "no update metadata available; run CheckForUpdate before download"
                               : "no update metadata available; run CheckForUpdate before launching the installer");
  }
  const std::string requested = base::TrimmedUnicode(version);
  if (!requested.empty() && !SameVersionText(requested, base::TrimmedUnicode(release->Version))) {
    return Error::Format("requested version {:?} does not match latest checked update {:?}", requested,
                         release->Version);
  }
  const fs::path installer = TRY(cachedInstallerPath());
  const base::Context ctx = CallContext();
  if (download) {
    emitProgress(0, "start");
    emitProgress(5, "downloading");
    Error failed;
    if (auto* progress = dynamic_cast<progressUpdateChecker*>(checker_.get())) {
      failed = progress->DownloadWithProgress(
          ctx, *release, installer, newDownloadProgressReporter(5, [this](int p) { emitProgress(p, "downloading"); }));
    } else {
      failed = checker_->Download(ctx, *release, installer);
    }
    // Our own installer's signature comes from beside it; a stale one never stays to pair with
    // the new bytes.
    auto* signature = dynamic_cast<signatureUpdateChecker*>(checker_.get());
    if (!failed && signature != nullptr) {
      const fs::path sig = installer.string() + std::string(update::kArtifactSignatureSuffix);
      std::error_code ec;
      fs::remove(sig, ec);
      failed = signature->DownloadDetachedSignature(ctx, *release, sig);
      if (failed) RemoveInstaller(installer);
    }
    if (failed) {
      recordUpdateDiagnostic(release->Version, "download", failed);
      return base::Wrap(failed, "download update installer");
    }
  }
  emitProgress(90, "verifying");
  emitProgress(92, "preparing");
  const fs::path cache = installer.parent_path();
  bool verified = false;
  Error failed = update::LaunchVerifiedInstaller(
      installer.string(), release->Version, release->Checksum, release->Size, deps_.policy,
      [&](const update::ExecutableLaunchLock& lock) {
        verified = true;
        emitProgress(95, "launching_installer");
        // What the next start needs to tell how the installer ended, once it has closed this copy.
        if (Error e = notePendingInteractiveUpdate(cache, release->Version)) {
          base::Logf("[UpdateService] {}", e.Message());
        }
        const fs::path log_path = cache / kInstallerLogName;
        const platform::UniqueFd log(
            ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        return deps_.start(lock, {log.get(), [&] { return ctx.IsDone(); }});
      });
  if (failed) {
    dropPendingInteractiveUpdate(cache);
    // The elevation prompt's or the installer's own last words say why.
    if (const std::string said = verified ? lastInstallerWords(cache) : ""; !said.empty()) {
      failed = base::Wrap(Error::New(said), failed.Message());
    }
    base::Logf("[UpdateService] update to {} did not start: {}", release->Version, failed.Message());
    // A file that is not the checked release is of no further use: it is not kept to be tried
    // again. One that only failed to start stays for another try.
    if (!verified) RemoveInstaller(installer);
    recordUpdateDiagnostic(release->Version, download ? "installer_launch" : "direct_installer_launch", failed);
    return base::Wrap(failed, "launch downloaded installer");
  }
  requestQuit();
  return Error();
}

void UpdateService::ReadCompletedUpdateAtStart() {
  std::lock_guard lock(completed_mu_);
  if (completed_read_) return;
  auto marker = ReadCompletedUpdate(&completed_detail_);
  if (!marker) {
    // The UI asks again and shows why it could not be read.
    base::Logf("[UpdateService] last update's outcome not read: {}", marker.error().Message());
    return;
  }
  completed_read_ = true;
  completed_ = std::move(*marker);
}

base::Result<std::optional<update::CompletionMarker>> UpdateService::ConsumeCompletedUpdate() {
  std::lock_guard lock(completed_mu_);
  if (!completed_read_) {
    completed_ = TRY(ReadCompletedUpdate(&completed_detail_));
    completed_read_ = true;
  }
  handed_detail_ = std::exchange(completed_detail_, std::string());
  return std::exchange(completed_, std::nullopt);
}

std::string UpdateService::CompletedUpdateDetail() const {
  std::lock_guard lock(completed_mu_);
  return handed_detail_;
}

base::Result<std::optional<update::CompletionMarker>> UpdateService::ReadCompletedUpdate(std::string* detail) {
  detail->clear();
  auto marker = TRY(deps_.consumeCompletionMarker());
  // Held as an update would be, so none starts its download between the check and the removal,
  // and an installer being started now keeps its note. One being downloaded now is left alone.
  bool idle = false;
  if (!applying_.compare_exchange_strong(idle, true)) return marker;
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{applying_};
  auto installer = cachedInstallerPath();
  // An update this copy's predecessor started through the elevation prompt has no marker of
  // the updater's: the version running now says how it ended.
  if (installer) {
    if (auto outcome = consumeInteractiveOutcome(installer->parent_path(), version_); outcome && !marker) {
      if (!outcome->reason.empty()) {
        base::Logf("[UpdateService] update to {} was not installed: {}", outcome->marker.version, outcome->reason);
        recordUpdateDiagnostic(outcome->marker.version, "installer", Error::New(outcome->reason));
        *detail = outcome->reason;
      }
      marker = outcome->marker;
    }
  }
  // Installed: the downloaded installer has done its work. A failed update keeps it for another try.
  if (installer && marker && marker->ResultStatus() == "success") RemoveInstaller(*installer);
  return marker;
}

uint64_t UpdateService::ConsumePendingUpdateChecks() { return pending_checks_.exchange(0); }

bool UpdateService::ConsumePendingUpdateCheck() {
  uint64_t n = pending_checks_.load();
  while (n > 0) {
    if (pending_checks_.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

void UpdateService::RequestUpdateCheck() {
  pending_checks_.fetch_add(1);
  shell_.Emit("ombrel:check-for-updates", nullptr);
}

void UpdateService::requestQuit() {
  std::function<void()> quit;
  {
    std::shared_lock lock(quit_mu_);
    quit = quit_;
  }
  if (quit) {
    quit();
  } else {
    shell_.Use([](platform::ShellContext& shell) { shell.Quit(); });
  }
}

void UpdateService::emitProgress(int percent, std::string_view stage) {
  shell_.Emit("ombrel:update-progress", nlohmann::json{{"percent", percent}, {"stage", stage}});
}

void UpdateService::recordUpdateDiagnostic(std::string_view version, std::string_view stage, const Error& error) {
  auto dir = deps_.cacheDir();
  if (!dir) {
    base::Logf("[UpdateService] locate diagnostic directory: {}", dir.error().Message());
    return;
  }
  const std::string path = (*dir / kUpdateDiagnosticsName).string();
  if (Error e = appendUpdateDiagnostic(path, std::chrono::system_clock::now(), base::TrimmedUnicode(version), stage,
                                       error.Message())) {
    base::Logf("[UpdateService] persist update diagnostic: {}", e.Message());
  }
}

int downloadProgressPercent(const update::DownloadProgress& progress) {
  if (progress.Total < 1 || progress.Downloaded < 1) return 5;
  // Past the total is capped, so a long download never overflows.
  const int64_t share = progress.Downloaded >= progress.Total ? 80 : progress.Downloaded * 80 / progress.Total;
  return static_cast<int>(std::min<int64_t>(5 + share, 85));
}

update::DownloadProgressFunc newDownloadProgressReporter(int start, std::function<void(int)> emit) {
  auto last = std::make_shared<int>(start);
  return [last, emit = std::move(emit)](const update::DownloadProgress& p) {
    const int percent = downloadProgressPercent(p);
    if (percent <= *last) return;
    *last = percent;
    emit(percent);
  };
}

}  // namespace ombrel::app
