#include "update/roles/apply/console_updater.h"

#include "base/text/quote.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/crypto/random.h"
#include "base/text/trim.h"
#include "update/release/artifact_signature.h"
#include "update/application/app_shutdown.h"
#include "update/roles/apply/apply_runtime.h"
#include "update/release/artifact_identity.h"
#include "update/durable/completion_marker.h"
#include "update/durable/control_files.h"
#include "update/installer/installer_launch.h"
#include "update/release/release_version.h"
#include "update/release/signature_policy.h"
#include "update/durable/state_dirs.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

using base::Error;
namespace fs = std::filesystem;

bool Committing(const TransactionJournal& j) { return j.Phase == kPhaseFinalising || j.Phase == kPhaseCommitted; }

// A marker that said the update left the machine half-done, or its commit open, is true no more
// once the journal is resolved: it is rewritten to what the resolution left. The marker only
// informs the application; a marker that cannot be rewritten leaves the repair standing.
void RecordRepairInMarker(const std::string& path, bool committed) {
  auto bytes = readBoundedControlFile(path);
  if (!bytes) return;
  auto old = DecodeCompletionMarker(*bytes);
  if (!old || old->status != "failed" ||
      (old->errorCode != "recovery_failed" && old->errorCode != "finalisation_failed")) {
    return;
  }
  CompletionMarker now;
  now.version = old->version;
  now.status = committed ? "success" : "failed";
  if (!committed) {
    now.errorCode = "installer_failed";
    now.outcome = "restored";
  }
  (void)WriteCompletionMarkerAt(path, now);
}

// "ombrel-updater-download-" and random digits, made private to the user.
base::Result<fs::path> CreateDownloadFolder(const fs::path& parent) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string hex = TRY(base::RandomHex(4));
    const fs::path dir = parent / (std::string(kDownloadDirPrefix) + std::to_string(std::stoul(hex, nullptr, 16)));
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return base::Failf("{}: {}", dir.string(), std::strerror(errno));
  }
  return base::Failf("no free download folder name in {}", parent.string());
}

}  // namespace

base::Result<ReleaseRelation> compareReleaseVersions(std::string_view installed, std::string_view release) {
  auto a = parseVersion(installed);
  if (!a) return base::Fail(base::Wrapf(a.error(), "parse installed version {:?}", std::string(installed)));
  auto b = parseVersion(release);
  if (!b) return base::Fail(base::Wrapf(b.error(), "parse release version {:?}", std::string(release)));
  const auto order = *b <=> *a;
  if (order == 0) return ReleaseRelation("current");
  return ReleaseRelation(order > 0 ? "update" : "rollback");
}

base::Result<std::string> consoleUpdaterUI::ReadAnswer() {
  std::string line;
  if (!std::getline(in_, line) && !in_.eof()) return base::Failf("read console answer");
  return base::TrimmedASCII(line);
}

base::Result<bool> consoleUpdaterUI::ConfirmRelease(std::string_view installed, const UpdateInfo& release,
                                                    const ReleaseRelation& relation) {
  if (relation == "current") {
    out_ << fmt::format("Ombrel {} is already current. Reinstall it to repair Ombrel?\n", release.Version);
  } else if (relation == "rollback") {
    out_ << fmt::format("The recovery release {} is older than installed version {}. Roll back to it?\n",
                        release.Version, installed);
  } else {
    out_ << fmt::format("Ombrel {} is available.\n", release.Version);
  }
  if (!base::TrimmedASCII(release.Changelog).empty()) out_ << "\n" << release.Changelog << "\n";
  if (release.Size > 0) out_ << fmt::format("\nDownload size: {:.1f} MiB\n", double(release.Size) / 1048576.0);
  out_ << "The Ombrel Installer will open and Ombrel will close. Continue? [y/N]: " << std::flush;
  const std::string answer = base::ToLowerASCII(TRY(ReadAnswer()));
  return answer == "y" || answer == "yes";
}

base::Result<bool> consoleUpdaterUI::ConfirmRecovery(const TransactionJournal& journal) {
  out_ << fmt::format("An interrupted Ombrel update was found for version {}. {}? [Y/n]: ", journal.Version,
                      Committing(journal) ? "Finish committing it now" : "Resolve it now")
       << std::flush;
  const std::string answer = base::ToLowerASCII(TRY(ReadAnswer()));
  return answer.empty() || answer == "y" || answer == "yes";
}

void consoleUpdaterUI::ReportProgress(const DownloadProgress& p) {
  std::lock_guard lock(mu_);
  int percent = 0;
  if (p.Total >= 1) percent = static_cast<int>(std::min<int64_t>(100, p.Downloaded * 100 / p.Total));
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  out_ << "\rDownloading verified installer: " << percent << "%";
  if (percent == 100) out_ << "\n";
  out_ << std::flush;
}

void consoleUpdaterUI::ReportInstallerLaunch() {
  std::lock_guard lock(mu_);
  out_ << "Opening the verified Ombrel Installer. Choose Update to continue.\n" << std::flush;
}

Error RunInteractiveUpdater(const base::Context& ctx, std::string_view installed, StandaloneReleaseSource* source,
                            UpdaterUI* ui, const fs::path& parent, const InstallerLauncher& launcher) {
  if (source == nullptr) return Error::New("release source is required");
  if (ui == nullptr) return Error::New("updater UI is required");
  if (!launcher) return Error::New("installer launcher is required");
  TRY_WRAP(parseVersion(installed), "parse installed updater version");
  const std::optional<UpdateInfo> release = TRY_WRAP(source->Latest(ctx), "check latest release");
  if (!release) return Error::New("no public Ombrel release is currently available");
  const ReleaseRelation relation = TRY(compareReleaseVersions(installed, release->Version));
  if (!TRY_WRAP(ui->ConfirmRelease(installed, *release, relation), "confirm release")) return Error();
  const fs::path dir = TRY_WRAP(CreateDownloadFolder(parent.empty() ? platform::TempDir() : parent),
                                "create updater work directory");
  const fs::path installer = dir / std::string(kInstallerOriginalFilename);
  Error e = base::Wrap(source->DownloadWithProgress(ctx, &*release, installer,
                                                    [ui](const DownloadProgress& p) { ui->ReportProgress(p); }),
                       "download verified installer");
  // Only a PE installer carries its signature inside; ours has it in a file beside it, which
  // the launch seals together with the installer's bytes.
  if (!e && !isPeFile(installer.string())) {
    const std::string signature = installer.string() + std::string(kArtifactSignatureSuffix);
    e = base::Wrap(source->DownloadDetachedSignature(ctx, *release, signature), "download verified installer");
  }
  if (!e) {
    ui->ReportInstallerLaunch();
    e = base::Wrap(launcher(installer.string(), release->Version, release->Checksum, release->Size),
                   "open verified installer");
  }
  if (e) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return e;
}

int runInteractiveStandalone(const base::Context& ctx, const std::string& self, bool* launched,
                             std::string_view api_base_url, std::istream& in, std::ostream& out, std::ostream& err,
                             const ConsoleUpdaterDeps& deps) {
  const StandaloneEnv& env = *deps.env;
  const auto fail = [&](const Error& e) {
    err << "Ombrel Updater failed: " << e.Message() << "\n" << std::flush;
    return 1;
  };
  const std::string journal_path = TransactionJournalPath(env.locations);
  if (auto state = validateMachineUpdaterStateDirectory(env.locations); !state) {
    return fail(base::Wrap(state.error(), "validate protected updater state"));
  }
  auto journal = ReadTransactionJournal(journal_path, env.locations);
  if (!journal && base::As<DamagedJournalError>(journal.error())) {
    // Nothing can be recovered from it, and every update and installation stops at it.
    return fail(describeDamagedJournal(journal_path, journal.error()));
  }
  if (!journal) return fail(journal.error());
  std::string app;
  if (!*journal) {
    auto located = locateInstalledAppPath(*env.registry, env.locations);
    if (!located) return fail(located.error());
    app = *located;
  } else {
    auto registered = registeredInstallPathsAt(*env.registry, kRegistrationKey);
    if (!registered) return fail(registered.error());
    if (Error e = validateRegisteredApplicationPath((*journal)->AppPath, env.locations);
        e || !samePath((*journal)->AppPath, registered->app)) {
      return fail(base::Wrap(e ? e : Error::New("the journal's application is not the registered one"),
                             "validate interrupted update application"));
    }
    if (Error e = validateRegisteredUpdaterPath((*journal)->UpdaterPath, env.locations);
        e || !samePath((*journal)->UpdaterPath, registered->updater)) {
      return fail(base::Wrap(e ? e : Error::New("the journal's updater is not the registered one"),
                             "validate interrupted update updater"));
    }
    app = (*journal)->AppPath;
  }
  if (Error e = ensureCompletionMarkerPath(CompletionMarkerPath(env.locations), env.locations)) {
    return fail(base::Wrap(e, "validate completion marker location"));
  }
  consoleUpdaterUI ui(in, out);

  if (*journal) {
    auto yes = ui.ConfirmRecovery(**journal);
    if (!yes) return fail(yes.error());
    if (!*yes) {
      out << "No changes were made. Resolve the interrupted update before starting another one.\n" << std::flush;
      return 0;
    }
    Error e;
    if (deps.recovery.recover) {
      e = deps.recovery.recover(ctx, app, journal_path);
    } else {
      auto runtime = newApplyRuntime(self, env.locations, SystemElevatedStarter(), *env.trust, env.temp_dir.string());
      e = runtime ? (*runtime)->RunElevatedRecovery(ctx, app, journal_path) : runtime.error();
    }
    if (e) return fail(e);
    RecordRepairInMarker(CompletionMarkerPath(env.locations), Committing(**journal));
    e = deps.recovery.restart ? deps.recovery.restart(ctx, app) : ApplyRuntime().RestartApp(ctx, app);
    if (e) return fail(e);
    out << (Committing(**journal) ? "The interrupted Ombrel update was committed and Ombrel was restarted."
                                  : "The previous Ombrel installation was restored and Ombrel was restarted.")
        << "\n"
        << std::flush;
    return 0;
  }

  std::string installed = "0.0.0";
  if (auto v = installedOmbrelVersion(app, *env.registry)) {
    installed = *v;
  } else {
    out << "The installed Ombrel version could not be verified. Recovery will use the latest compatible release: "
        << v.error().Message() << "\n";
  }
  std::unique_ptr<R2UpdateChecker> checker;
  StandaloneReleaseSource* source = deps.source;
  if (source == nullptr) {
    checker = std::make_unique<R2UpdateChecker>(installed, R2Config{std::string(api_base_url), ""},
                                                std::string(api_base_url));
    source = checker.get();
  }
  const InstallerLauncher launch = [&](const std::string& path, const std::string& version,
                                       const std::string& checksum, int64_t size) {
    Error e = deps.launcher ? deps.launcher(path, version, checksum, size)
                            : LaunchVerifiedInstaller(path, version, checksum, size);
    if (!e && launched != nullptr) *launched = true;
    return e;
  };
  if (Error e = RunInteractiveUpdater(ctx, installed, source, &ui, env.temp_dir, launch)) return fail(e);
  return 0;
}

}  // namespace ombrel::update
