#include "installer/installer.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/crypto/random.h"
#include "base/files/read_file.h"
#include "platform/process/process.h"
#include "platform/process/program_spawn.h"
#include "update/application/app_shutdown.h"
#include "update/application/user_start.h"
#include "update/roles/guard/finish_launch.h"
#include "update/release/artifact_identity.h"
#include "update/durable/durable_files.h"
#include "update/installer/installer_payload.h"
#include "update/installer/staged_program.h"
#include "update/durable/path_rules.h"
#include "update/release/release_version.h"
#include "update/transaction/transaction_journal.h"
#include "update/durable/work_dirs.h"
#include "update/transaction/platform_snapshot.h"
#include "update/durable/state_dirs.h"

extern char** environ;

namespace ombrel::installer {
namespace {

namespace fs = std::filesystem;
using base::Error;

constexpr const char* kRequired[] = {"ombrel", "ombrel.sig", "ombrel-updater", "ombrel-updater.sig"};
constexpr std::string_view kProtocolKey = "SOFTWARE\\Classes\\ombrel\\shell\\open\\command";

std::mutex g_work_mu;
std::string g_work;  // the run's work folder while it exists

// The private folder of one run: made 0700 by mkdtemp, removed with everything in it when the
// run ends, whichever way.
class WorkFolder {
 public:
  ~WorkFolder() { Remove(); }
  Error Make(const fs::path& root) {
    std::string tmpl = (root / "ombrel-installer-XXXXXX").string();
    std::lock_guard lock(g_work_mu);
    if (mkdtemp(tmpl.data()) == nullptr) return Error::Format("make installer work folder: {}", std::strerror(errno));
    path_ = tmpl;
    g_work = tmpl;
    return Error();
  }
  const fs::path& path() const { return path_; }
  void Remove() {
    removeInstallerWorkFolder();
    path_.clear();
  }

 private:
  fs::path path_;
};

// The updater's small answer files: through the one bounded reader, so a FIFO or a huge file
// in their place reads as nothing instead of blocking or filling memory.
constexpr uint64_t kAnswerFileLimit = 64u << 10;

std::string ReadText(const fs::path& p) {
  return base::ReadUserFile(p, kAnswerFileLimit).value_or(std::string());
}

bool Accepted(const fs::path& ready) {
  const auto j = base::ParseJson(ReadText(ready));
  return j.is_object() && j.contains("status") && j["status"] == "accepted";
}

// The payload out of the installer's own image into payload/ of the work folder.
Error ExtractPayload(const InstallerSettings& s, const fs::path& to) {
  const auto files = TRY_WRAP(update::readInstallerPayload(s.image_fd), "read installer payload");
  for (const char* name : kRequired) {
    if (std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.name == name; })) {
      return Error::Format("installer payload lacks {}", name);
    }
  }
  if (::mkdir(to.c_str(), 0700) != 0) return Error::Format("make payload folder: {}", std::strerror(errno));
  for (const auto& f : files) {
    // The folders of a file further down (the shipped models), made as they are first named.
    for (size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1)) {
      const fs::path folder = to / f.name.substr(0, slash);
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error::Format("make payload folder {}: {}", folder.string(), std::strerror(errno));
      }
    }
    TRY(update::extractInstallerPayloadFile(s.image_fd, f, to / f.name));
  }
  return Error();
}

// Starts the guard and waits for its readiness; the guard keeps running until we end.
Error RunPackageGuard(const InstallerSettings& s, const fs::path& work) {
  const fs::path copy = work / "ombrel-updater";
  for (const char* f : {"ombrel-updater", "ombrel-updater.sig"}) {
    std::error_code ec;
    fs::copy_file(work / "payload" / f, work / f, ec);
    if (ec) return Error::Format("copy package guard: {}", ec.message());
  }
  // Never reaped here: the guard outlives us on purpose, waiting for this installer to end. It
  // starts as a fresh program, with the signals we hold back let through again.
  platform::ProgramSpawn spec;
  spec.argv = {copy.string(), "--ombrel-updater-package-guard", "--package-operation=install",
               "--coordinator-pid=" + std::to_string(getpid()),
               "--ready=" + (work / "updater-ready.json").string(),
               "--result=" + (work / "updater-package-result.json").string()};
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) spec.env.emplace_back(*e);
  const pid_t pid = TRY_WRAP(platform::SpawnProgram(spec), "start package guard");
  const auto deadline = std::chrono::steady_clock::now() + s.guard_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(work / "updater-ready.json") && Accepted(work / "updater-ready.json")) return Error();
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::string detail = ReadText(work / "updater-package-error.txt");
      while (!detail.empty() && detail.back() == '\n') detail.pop_back();
      if (detail.empty()) detail = fmt::format("exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : 128);
      return Error::Format("package guard refused the install: {}", detail);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return Error::New("package guard did not become ready");
}

// A folder of the installation, readable by everyone whatever the umask.
Error MakeShared(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::Format("make {}: {}", dir.string(), ec.message());
  if (::chmod(dir.c_str(), 0755) != 0) return Error::Format("make {}: {}", dir.string(), std::strerror(errno));
  return Error();
}

// The installed release, when one can be read, must not be newer than this installer's.
Error RefuseDowngrade(const InstallerSettings& s, platform::Registry& registry) {
  if (s.allow_downgrade) return Error();
  auto installed = update::installedOmbrelVersion(update::canonicalApplicationPath(s.locations), registry);
  if (!installed) return Error();  // nothing installed, or nothing readable: a first install or a repair
  auto have = update::parseVersion(*installed);
  auto mine = update::parseVersion(s.version);
  if (!have || !mine || *have <= *mine) return Error();
  return Error::Format(
      "Ombrel {} is installed, which is newer than this installer's {}; to replace it with the older "
      "release, run the installer again with --allow-downgrade",
      *installed, s.version);
}

// One folder of the payload into the staged program folder, its subfolders (the shipped
// models) readable by everyone; the payload's own folder is private to this run.
Error StageFolder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    struct stat st{};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    const std::string name = entry.path().filename().string();
    if (S_ISDIR(st.st_mode)) {
      const fs::path sub = to / name;
      if (::mkdir(sub.c_str(), 0755) != 0 || ::chmod(sub.c_str(), 0755) != 0) {
        return Error::Format("make staged folder {}: {}", sub.string(), std::strerror(errno));
      }
      TRY(StageFolder(entry.path(), sub));
      TRY(base::SyncFolder(sub));
    } else if (S_ISREG(st.st_mode)) {
      TRY_WRAP(update::copyFileAtomic(entry.path(), to / name, st.st_mode & 0777), "stage " + name);
    }
  }
  if (ec) return Error::Format("read payload folder {}: {}", from.string(), ec.message());
  return Error();
}

// The payload in a new folder beside the program folder, every file flushed.
base::Result<fs::path> StagePayload(const fs::path& app_dir, const fs::path& payload) {
  TRY(MakeShared(app_dir.parent_path()));
  const std::string hex = TRY_WRAP(base::RandomHex(16), "name staged program folder");
  const fs::path stage = app_dir.parent_path() / (std::string(update::kStagedProgramPrefix) + hex);
  if (::mkdir(stage.c_str(), 0700) != 0) return base::Failf("make staged program folder: {}", std::strerror(errno));
  Error copied = [&]() -> Error {
    TRY(StageFolder(payload, stage));
    if (::chmod(stage.c_str(), 0755) != 0) return Error::Format("open staged program folder: {}", std::strerror(errno));
    return base::SyncFolder(stage);
  }();
  if (copied) {
    std::error_code ec;
    fs::remove_all(stage, ec);
    return base::Fail(std::move(copied));
  }
  return stage;
}

// The staged folder takes the program folder's place in one step; the old folder, now at the
// staged name, is removed afterwards (or by the next run, if that fails).
Error SwapIn(const fs::path& stage, const fs::path& app_dir) {
  struct stat st{};
  if (::lstat(app_dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return Error::Format("inspect {}: {}", app_dir.string(), std::strerror(errno));
    return update::movePathDurable(stage, app_dir);
  }
  if (!S_ISDIR(st.st_mode)) return Error::Format("{} is not a folder", app_dir.string());
  return update::exchangePathsDurable(stage, app_dir);
}

// The menu entries of the application and of the updater, and the application's desktop entry:
// where the installed-state checks and the transaction's snapshot look for them.
Error WriteDesktopEntries(const InstallerSettings& s, const fs::path& work) {
  const std::string app = update::canonicalApplicationPath(s.locations);
  const std::string updater = update::canonicalUpdaterPath(s.locations);
  const std::string app_entry =
      "[Desktop Entry]\nType=Application\nName=Ombrel\nGenericName=Voice assistant for games\nExec=" + app +
      " %u\nIcon=ombrel\nTerminal=false\nCategories=Game;Utility;\nMimeType=x-scheme-handler/ombrel;\n"
      "StartupWMClass=ombrel\n";
  const std::string updater_entry = "[Desktop Entry]\nType=Application\nName=Ombrel Updater\nExec=" + updater +
                                    " --start-menu\nIcon=ombrel\nTerminal=true\nCategories=Utility;\n";
  const auto targets = TRY_WRAP(update::platformShortcutPaths(s.locations), "locate desktop entries");
  for (const auto& t : targets) {
    TRY(MakeShared(t.path.parent_path()));
    const fs::path tmp = work / ("entry-" + t.name);
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << (t.name == "updater_menu" ? updater_entry : app_entry);
      if (!out.flush()) return Error::Format("write desktop entry {}: {}", t.name, std::strerror(errno));
    }
    TRY_WRAP(update::copyFileAtomic(tmp, t.path, 0644), "write desktop entry " + t.name);
  }
  return Error();
}

Error Register(const InstallerSettings& s, platform::Registry& registry) {
  using platform::RegistryHive;
  const std::string app = update::canonicalApplicationPath(s.locations);
  const std::string updater = update::canonicalUpdaterPath(s.locations);
  // The install location is the application's own folder, as Windows installers record it.
  const std::pair<std::string_view, std::pair<std::string_view, std::string>> values[] = {
      {update::kRegistrationKey, {"AppPath", app}},
      {update::kRegistrationKey, {"UpdaterPath", updater}},
      {update::kUninstallKey, {"InstallLocation", update::PathDir(app)}},
      {update::kUninstallKey, {"DisplayVersion", s.version}},
      {kProtocolKey, {"", "\"" + app + "\" \"%1\""}},
  };
  for (const auto& [key, value] : values) {
    TRY_WRAP(registry.WriteString(RegistryHive::kLocalMachine, key, value.first, value.second),
             "write installed registration");
  }
  return Error();
}

Error FinishLaunch(const InstallerSettings& s) {
  platform::ProcessSpec spec;
  spec.argv = {update::canonicalUpdaterPath(s.locations), "--ombrel-updater-finish-launch",
               "--app=" + update::canonicalApplicationPath(s.locations), "--coordinator-pid=" + std::to_string(getpid())};
  spec.stdin_mode = platform::StdioMode::kNull;
  platform::UniqueFd desktop;
  if (!s.desktop_environment.empty()) {
    desktop = TRY(update::desktopEnvironmentHandOff(s.desktop_environment));
    spec.fds = {{desktop.get(), update::kDesktopEnvironmentFd}};
  }
  auto run = platform::Run(base::Context::Background(), spec, std::chrono::minutes(2));
  if (!run) return base::Wrap(run.error(), "start finish launch");
  if (!run->status.success()) return Error::Format("finish launch: {}", platform::ToString(run->status));
  return Error();
}

}  // namespace

base::Result<int> runStagedFromMemory(const InstallerSettings& s, int signature_fd, char** argv) {
  // The signature its launcher handed it, checked later with the bytes it belongs to.
  std::string sig;
  char buf[4096];
  // Read from its start: the launcher wrote it through the same open file.
  for (;;) {
    const ssize_t n = ::pread(signature_fd, buf, sizeof buf, static_cast<off_t>(sig.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Failf("read installer signature: {}", std::strerror(errno));
    if (n == 0) break;
    sig.append(buf, size_t(n));
    if (sig.size() > (1u << 20)) return base::Failf("installer signature is too large");
  }
  TRY_WRAP(update::ensureMachineUpdaterStateDirectory(s.locations), "validate protected updater state");
  const std::string dir = TRY_WRAP(update::createAdminOnlyInstallerStagingDirectory(s.locations),
                                   "stage installer");
  {
    std::lock_guard lock(g_work_mu);
    g_work = dir;
  }
  struct Cleanup {
    ~Cleanup() { removeInstallerWorkFolder(); }
  } cleanup;
  const fs::path staged = fs::path(dir) / "ombrel-installer";
  update::InstallerPayloadFile whole{"ombrel-installer", 0700, 0, 0};
  struct stat st{};
  if (::fstat(s.image_fd, &st) != 0) return base::Failf("inspect installer image: {}", std::strerror(errno));
  whole.size = static_cast<uint64_t>(st.st_size);
  TRY_WRAP(update::extractInstallerPayloadFile(s.image_fd, whole, staged), "stage installer");
  {
    std::ofstream out(fs::path(dir) / "ombrel-installer.sig", std::ios::binary);
    out << sig;
    if (!out.flush()) return base::Failf("stage installer signature: {}", std::strerror(errno));
  }
  platform::ProcessSpec spec;
  spec.argv = {staged.string()};
  for (char** a = argv + 1; *a != nullptr; ++a) spec.argv.push_back(*a);
  spec.stdin_mode = platform::StdioMode::kNull;
  auto run = platform::Run(base::Context::Background(), spec, std::chrono::hours(24));
  if (!run) return base::Fail(base::Wrap(run.error(), "run staged installer"));
  return run->status.signal != 0 ? 128 + run->status.signal : run->status.exit_code;
}

void removeInstallerWorkFolder() {
  std::lock_guard lock(g_work_mu);
  if (g_work.empty()) return;
  std::error_code ec;
  fs::remove_all(g_work, ec);
  g_work.clear();
}

std::optional<DesktopCopy> findDesktopCopy(const InstallerSettings& s) {
  if (s.silent || ::geteuid() != 0) return std::nullopt;
  auto uid = update::finishLaunchDesktopUser(::getpid());
  if (!uid) return std::nullopt;
  for (update::ApplicationCopy& copy : update::runningApplicationCopies(update::canonicalApplicationPath(s.locations))) {
    if (copy.uid == *uid) return DesktopCopy{*uid, std::move(copy.environment)};
  }
  return std::nullopt;
}

Error restartDesktopCopy(const InstallerSettings& s, const DesktopCopy& copy) {
  const std::string app = update::canonicalApplicationPath(s.locations);
  // A failure before the guard closed it leaves the copy running, and it reports the failure.
  for (const update::ApplicationCopy& running : update::runningApplicationCopies(app)) {
    if (running.uid == copy.uid) return Error();
  }
  return update::StartApplicationAsUser(copy.uid, copy.environment, app);
}

namespace {
Error installWithGuard(const InstallerSettings& s, platform::Registry& registry, WorkFolder& work);
}  // namespace

Error runInstaller(const InstallerSettings& s, platform::Registry& registry) {
  // What killed runs left (only this user's, a day old): reports nothing, retried next time.
  (void)update::CleanupStaleUpdaterWorkDirs(s.work_root, std::chrono::system_clock::now());
  WorkFolder work;
  TRY(work.Make(s.work_root));
  TRY(ExtractPayload(s, work.path() / "payload"));
  return installWithGuard(s, registry, work);
}

namespace {

Error installWithGuard(const InstallerSettings& s, platform::Registry& registry, WorkFolder& work) {
  // Asked before the guard closes the application, and again under its lock, since the guard's
  // recovery of an interrupted update may have changed what is installed.
  TRY(RefuseDowngrade(s, registry));
  TRY(RunPackageGuard(s, work.path()));
  TRY(RefuseDowngrade(s, registry));
  const std::string app_path = update::canonicalApplicationPath(s.locations);
  const fs::path app_dir = fs::path(app_path).parent_path();
  // What a run killed before it ended left beside the program folder.
  update::removeStagedProgramFolders(app_dir);
  const fs::path stage = TRY(StagePayload(app_dir, work.path() / "payload"));
  const update::PlatformJournal before{
      app_path, update::kJournalVersion,
      TRY_WRAP(update::captureTransactionPlatformState(app_path, s.locations), "record installed registration")};
  Error installed = [&]() -> Error {
    TRY(Register(s, registry));
    TRY(WriteDesktopEntries(s, work.path()));
    TRY_WRAP(SwapIn(stage, app_dir), "replace program folder");
    return Error();
  }();
  if (installed) {
    Error restored = update::restoreTransactionPlatformState(before, s.locations);
    std::error_code ec;
    fs::remove_all(stage, ec);
    return base::Join(std::move(installed), base::Wrap(std::move(restored), "restore installed registration"));
  }
  // The old program folder, now at the staged name. What cannot go now goes at the next run.
  std::error_code ec;
  fs::remove_all(stage, ec);
  if (ec) std::fprintf(stderr, "Ombrel Installer: the previous program folder %s stays: %s\n", stage.c_str(),
                       ec.message().c_str());
  // The guard keeps running from the folder until we end; it needs nothing more of it.
  work.Remove();
  if (!s.silent) TRY(FinishLaunch(s));
  return Error();
}

}  // namespace

}  // namespace ombrel::installer
