// The silent update road, run as root through the real programs: the installed application
// (the fake application, signed as a release) launches the apply coordinator from a helper copy
// of the installed updater; the coordinator checks the signed release installer, takes over,
// closes the application and starts the elevated worker (through the elevation prompt's
// stand-in); the worker stages the installer and runs it inside the transaction; the new
// application starts and acknowledges its health, or fails to; the transaction commits or rolls
// back, and the completion marker says how it ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <nlohmann/json.hpp>

#include "base/crypto/sha256.h"
#include "platform/process/process.h"
#include "platform/unique_fd.h"
#include "testing/test_support.h"
#include "update/application/app_shutdown.h"
#include "update/release/artifact_identity.h"
#include "update/as_user.h"
#include "update/roles/command_line.h"
#include "update/durable/completion_marker.h"
#include "update/durable/helper_files.h"
#include "update/installer/installer_payload.h"
#include "update/durable/machine_registry.h"
#include "update/transaction/platform_snapshot.h"
#include "update/release/policy_artifact_checks.h"
#include "update/transaction/transaction_engine.h"
#include "update/release/release_version.h"
#include "update/durable/state_dirs.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::kUserUid;

constexpr const char* kOld = "0.0.1";
// The release carries the updater of this build, whose version it has.
const std::string kNew = *updaterFileVersion(OMBREL_ROAD_UPDATER);

class UpdateRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the road installs as root";
    // The user plays the application from the build folder, so every folder above it must let
    // others through (a checkout in a private temporary folder does not).
    const auto reachable = [&] { return ::access(road_.parent_path().c_str(), X_OK) == 0 ? 0 : 1; };
    if (testing_support::RunAsUser(kUserUid, reachable) != 0) {
      GTEST_SKIP() << "the build folder is not reachable by an ordinary user";
    }
    // One road at a time: the installation is the one this build's road updater manages.
    fs::create_directories(road_);
    road_lock_ = ::open((road_ / "road.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(road_lock_, 0);
    ASSERT_EQ(::flock(road_lock_, LOCK_EX), 0);
    for (const char* d : {"prefix", "state", "payload", "home", "tmp", "sbin", "run", "path"}) fs::remove_all(road_ / d);
    at_ = {road_ / "prefix", road_ / "state", road_ / "home" / ".config" / "ombrel"};
    fs::create_directories(ApplicationFolder(at_));
    fs::create_directories(road_ / "payload");
    fs::create_directories(road_ / "sbin");
    // A pkexec first on the user's PATH, which the elevation must never run.
    fs::create_directories(road_ / "path");
    testing::WriteFile(road_ / "path" / "pkexec", "#!/bin/sh\necho \"$@\" > " + (road_ / "path" / "ran").string() +
                                                      "\nexit 126\n");
    fs::permissions(road_ / "path" / "pkexec", fs::perms(0755));
    fs::create_directories(at_.config_dir);
    fs::create_directories(road_ / "tmp");
    fs::permissions(road_ / "tmp", fs::perms(01777));
    // The user's own runtime folder, where the application listens for the updater.
    fs::create_directories(road_ / "run");
    fs::permissions(road_ / "run", fs::perms::owner_all);
    for (const fs::path& p : {road_ / "home", road_ / "home" / ".config", at_.config_dir, road_ / "run"}) {
      ASSERT_EQ(chown(p.c_str(), kUserUid, kUserUid), 0);
    }
    // The elevation prompt's stand-in, set-user-id root.
    UsePkexec(OMBREL_ROAD_PKEXEC);
    // What the prefix holds besides the program, as any prefix does: other programs in bin
    // (and the link to ours that the install rules make), other libraries and data.
    for (const auto& [path, bytes] : ForeignFiles()) {
      fs::create_directories(path.parent_path());
      testing::WriteFile(path, bytes);
    }
    fs::create_symlink("../libexec/ombrel/ombrel", at_.prefix / "bin" / "ombrel");

    // The installed release: the application at the old version and the updater.
    PlaceApplication(app(), kOld);
    fs::copy_file(OMBREL_ROAD_UPDATER, updater());
    fs::copy_file(std::string(OMBREL_ROAD_UPDATER) + ".sig", updater() + ".sig");
    ASSERT_TRUE(ensureMachineUpdaterStateDirectory(at_));
    ASSERT_FALSE(ensureMachineRegistryRoot(at_));
    auto registry = machineRegistry(at_, true);
    const std::pair<std::string_view, std::pair<std::string_view, std::string>> values[] = {
        {kRegistrationKey, {"AppPath", app()}},
        {kRegistrationKey, {"UpdaterPath", updater()}},
        // The application's own folder, as the installed-state check requires.
        {kUninstallKey, {"InstallLocation", ApplicationFolder(at_).string()}},
        {kUninstallKey, {"DisplayVersion", kOld}},
        {"SOFTWARE\\Classes\\ombrel\\shell\\open\\command", {"", "\"" + app() + "\" \"%1\""}},
    };
    for (const auto& [key, value] : values) {
      ASSERT_FALSE(registry->WriteString(platform::RegistryHive::kLocalMachine, key, value.first, value.second));
    }
    // The installer's menu entries and desktop shortcut.
    const auto shortcuts = platformShortcutPaths(at_);
    ASSERT_TRUE(shortcuts);
    for (const auto& t : *shortcuts) {
      fs::create_directories(t.path.parent_path());
      testing::WriteFile(t.path, "[Desktop Entry]\nType=Application\nExec=" + app() + "\n");
    }
  }

  void TearDown() override {
    // A road that was skipped before taking the lock owns nothing here: another test holding
    // the lock may be using the folders.
    if (road_lock_ < 0) return;
    if (auto running = matchingApplicationProcesses(app(), RoadScope())) {
      for (const auto& p : *running) kill(pid_t(p.pid), SIGKILL);
    }
    std::this_thread::sleep_for(200ms);  // the killed processes let go of their files
    for (const char* d : {"prefix", "state", "payload", "home", "tmp", "sbin", "path"}) fs::remove_all(road_ / d, ec_);
    if (road_lock_ >= 0) ::close(road_lock_);
  }

  // The elevation prompt at the path this build's updater names.
  void UsePkexec(const char* program) {
    const fs::path at = road_ / "sbin" / "pkexec";
    fs::copy_file(program, at, fs::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(at.c_str(), 04755), 0);
  }

  std::vector<std::pair<fs::path, std::string>> ForeignFiles() const {
    return {{at_.prefix / "bin" / "mytool", "#!/bin/sh\necho mine\n"},
            {at_.prefix / "lib" / "other" / "libother.so", "other library"},
            {at_.prefix / "libexec" / "other-helper", "another program's helper"},
            {at_.prefix / "share" / "doc" / "other" / "README", "other data"}};
  }
  // An update changes the program's own folder alone.
  void ExpectForeignFilesKept() {
    for (const auto& [path, bytes] : ForeignFiles()) EXPECT_EQ(testing::ReadFile(path), bytes) << path;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(at_.prefix / "bin" / "ombrel", ec), "../libexec/ombrel/ombrel") << ec.message();
    EXPECT_EQ(fs::canonical(at_.prefix / "bin" / "ombrel", ec), fs::path(app())) << ec.message();
  }

  std::string app() const { return canonicalApplicationPath(at_); }
  std::string updater() const { return canonicalUpdaterPath(at_); }
  std::string marker() const { return CompletionMarkerPath(at_); }

  // The fake application signed as the release of version, with what each version does.
  void PlaceApplication(const fs::path& path, const std::string& version,
                        const char* program = OMBREL_FAKE_APPLICATION) {
    fs::copy_file(program, path, fs::copy_options::overwrite_existing);
    ASSERT_FALSE(signReleaseArtifact(path.string(), *releaseArtifactIdentityFor(kApplicationRole, version),
                                     OMBREL_ROAD_SIGNER_CERT, OMBREL_ROAD_SIGNER_KEY));
  }
  void Modes(const std::string& new_mode) {
    const std::string modes = std::string(kOld) + " launch\n" + kNew + " " + new_mode + "\n";
    ASSERT_NE(kNew, kOld);
    testing::WriteFile(app() + ".modes", modes);
    testing::WriteFile(road_ / "payload" / "ombrel.modes", modes);
  }

  // The downloaded release: the real installer with its payload (the new application, the file
  // that tells the fake application how to behave, the updater and their signatures) packed
  // into it, signed as the release's installer.
  ApplyRequest Release(const char* program = OMBREL_FAKE_APPLICATION) {
    PlaceApplication(road_ / "payload" / "ombrel", kNew, program);
    fs::copy_file(OMBREL_ROAD_UPDATER, road_ / "payload" / "ombrel-updater");
    fs::copy_file(std::string(OMBREL_ROAD_UPDATER) + ".sig", road_ / "payload" / "ombrel-updater.sig");
    const fs::path download = road_ / "tmp" / "ombrel-updater-download-5e1f00d2";
    fs::create_directories(download);
    const fs::path installer = download / "ombrel-installer";
    std::vector<InstallerPayloadSource> payload;
    for (const char* f : {"ombrel", "ombrel.sig", "ombrel.modes", "ombrel-updater", "ombrel-updater.sig"}) {
      const bool program = std::string_view(f) == "ombrel" || std::string_view(f) == "ombrel-updater";
      payload.push_back({f, road_ / "payload" / f, program ? 0755u : 0644u});
    }
    // A shipped model, in a folder of the program's folder, as a release carries it.
    testing::WriteFile(road_ / "payload" / "model.onnx", "model of " + kNew);
    payload.push_back({"models/vad/silero_vad.onnx", road_ / "payload" / "model.onnx", 0644u});
    EXPECT_FALSE(packInstallerPayload(OMBREL_ROAD_INSTALLER, installer, payload));
    EXPECT_FALSE(signReleaseArtifact(installer.string(),
                                     *releaseArtifactIdentityFor(kInstallerRole, *windowsProductVersion(kNew)),
                                     OMBREL_ROAD_SIGNER_CERT, OMBREL_ROAD_SIGNER_KEY));
    EXPECT_EQ(chown(download.c_str(), kUserUid, kUserUid), 0);
    ApplyRequest r;
    r.InstallerPath = installer.string();
    r.AppPath = app();
    r.MarkerPath = marker();
    r.Version = kNew;
    r.Checksum = base::Sha256Hex(testing::ReadFile(installer));
    r.ParentPID = 1;  // the launcher's own pid, filled in by the launcher
    return r;
  }

  // The installed application, started as the user, launches the apply coordinator from a
  // helper copy of the installed updater; waits for the coordinator to end. Its exit log.
  std::string RunRoad(const ApplyRequest& request) {
    const Road road = StartRoad(request);
    return FinishRoad(road);
  }

  struct Road {
    std::string helper;
    pid_t launcher = -1;
  };

  Road StartRoad(const ApplyRequest& request) {
    std::string helper;
    const std::string helper_file = (road_ / "tmp" / "helper-path").string();
    EXPECT_EQ(testing_support::RunAsUser(kUserUid, [&] {
                auto copy = CopyUpdaterHelper(updater(), road_ / "tmp");
                if (!copy) return 1;
                std::ofstream(helper_file) << *copy;
                return 0;
              }),
              0);
    helper = testing::ReadFile(helper_file);
    const std::string ready = (fs::path(helper).parent_path() / std::string(kHelperReadyName)).string();
    std::vector<std::string> args = {helper};
    for (std::string& a : request.CommandArgs(kModeApply, "", TransactionJournalPath(at_), ready)) args.push_back(a);
    std::string launch;
    for (size_t i = 0; i < args.size(); ++i) {
      launch += (i > 0 && args[i - 1] == "--parent-pid" ? std::string("{pid}") : args[i]) + "\n";
    }
    const fs::path launch_file = road_ / "home" / "launch";
    testing::WriteFile(launch_file, launch);
    EXPECT_EQ(chown(launch_file.c_str(), kUserUid, kUserUid), 0);

    const pid_t launcher = fork();
    if (launcher == 0) {
      if (setresgid(kUserUid, kUserUid, kUserUid) != 0 || setresuid(kUserUid, kUserUid, kUserUid) != 0) _exit(99);
      setenv("HOME", (road_ / "home").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (road_ / "home" / ".config").c_str(), 1);
      setenv("TMPDIR", (road_ / "tmp").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (road_ / "run").c_str(), 1);
      setenv("PATH", ((road_ / "path").string() + ":/usr/bin:/bin").c_str(), 1);
      setenv("FAKE_APP_LAUNCH", launch_file.c_str(), 1);
      const std::string self = app();
      execl(self.c_str(), self.c_str(), nullptr);
      _exit(98);
    }
    return {helper, launcher};
  }

  // The launcher quits when the coordinator asks it to close; the coordinator ends after the
  // marker is written and the outcome acknowledged.
  std::string FinishRoad(const Road& road) {
    waitpid(road.launcher, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < deadline && !CoordinatorEnded(road.helper)) {
      std::this_thread::sleep_for(100ms);
    }
    return testing::ReadFile(road_ / "home" / "launch.log");
  }

  // A process's program; an elevated worker runs from a sealed copy named after its helper copy.
  static std::string ProgramOf(const fs::path& proc_dir) {
    std::error_code ec;
    std::string exe = fs::read_symlink(proc_dir / "exe", ec).string();
    if (ec) return "";
    if (exe.starts_with("/memfd:")) exe.erase(0, 7);
    return exe;
  }

  // The process of the road's helper copy whose command line holds the mode.
  static pid_t ProcessInMode(const std::string& helper, std::string_view mode) {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (!ProgramOf(e.path()).starts_with(fs::path(helper).parent_path().string())) continue;
      const std::string cmdline = testing::ReadFile(e.path() / "cmdline");
      for (size_t from = 0; from < cmdline.size();) {
        const size_t end = std::min(cmdline.find('\0', from), cmdline.size());
        if (std::string_view(cmdline).substr(from, end - from) == mode) return pid_t(std::stoi(name));
        from = end + 1;
      }
    }
    return -1;
  }

  std::string JournalPhase() {
    const auto j = nlohmann::json::parse(testing::ReadFile(TransactionJournalPath(at_)), nullptr, false);
    return j.is_object() ? j.value("phase", "") : "";
  }

  static bool CoordinatorEnded(const std::string& helper) {
    for (const auto& e : fs::directory_iterator("/proc")) {
      if (ProgramOf(e.path()).starts_with(fs::path(helper).parent_path().string())) return false;
    }
    return true;
  }

  std::string Marker() {
    auto bytes = testing::ReadFile(marker());
    if (bytes.empty()) return "(none)";
    const auto j = nlohmann::json::parse(bytes);
    return j.value("status", "") + "/" + j.value("errorCode", "") + "/" + j.value("outcome", "");
  }

  // The release installer's work folders left in the temporary folder the road runs with.
  int InstallerWorkFolders() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(road_ / "tmp")) n += e.path().filename().string().starts_with("ombrel-installer-");
    return n;
  }

  // The installer's staged program folders and the transaction's folders taken out of use,
  // beside the program folder.
  std::vector<std::string> WorkLeftBesideProgram() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(ApplicationFolder(at_).parent_path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".Ombrel.")) left.push_back(name);
    }
    return left;
  }
  // The installer's work folders made for this road since the given time, in the road's and in
  // the system's temporary folder (the elevated worker runs with pkexec's cleaned environment).
  // The road's own are told from other programs' and from other build folders' roads, which may
  // be running their installers there at the same time, by the signature of the release's
  // application, made afresh for each release.
  std::vector<std::string> RoadInstallerWorkFoldersSince(fs::file_time_type since) {
    std::vector<std::string> left;
    std::error_code ec;
    const std::string ours = testing::ReadFile(road_ / "payload" / "ombrel.sig");
    for (const fs::path& dir : {road_ / "tmp", fs::path("/tmp")}) {
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("ombrel-installer-") || fs::last_write_time(e.path(), ec) < since) continue;
        if (dir == road_ / "tmp" || (!ours.empty() && testing::ReadFile(e.path() / "payload" / "ombrel.sig") == ours)) {
          left.push_back(e.path().string());
        }
      }
    }
    return left;
  }

  // What is left in the machine state's staging folder.
  int StagingFolders() {
    std::error_code ec;
    int n = 0;
    for (const auto& e : fs::directory_iterator(at_.state_root / "State" / "Staging", ec)) n += e.is_directory();
    return n;
  }

  std::string InstalledVersion() {
    auto v = signedOmbrelFileVersion(app());
    return v ? *v : v.error().Message();
  }

  // The road's user's copies of the application: its user, home and runtime folder.
  platform::ProcessScope RoadScope() const {
    return platform::ScopeOfEnvironment(kUserUid, {"HOME=" + (road_ / "home").string(),
                                                   "XDG_CONFIG_HOME=" + (road_ / "home" / ".config").string(),
                                                   "TMPDIR=" + (road_ / "tmp").string(),
                                                   "XDG_RUNTIME_DIR=" + (road_ / "run").string()});
  }

  bool ApplicationRunning() {
    for (int i = 0; i < 50; ++i) {
      auto running = matchingApplicationProcesses(app(), RoadScope());
      if (running && !running->empty()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // A healthy release through the road: committed, recorded, running; the downloaded installer
  // and its folder are gone and the journal was acknowledged.
  void ExpectHealthyRoad() {
    Modes("acknowledge");
    const ApplyRequest release = Release();
    const std::string log = RunRoad(release);
    EXPECT_EQ(Marker(), "success//") << log;
    EXPECT_EQ(InstalledVersion(), kNew) << log;
    EXPECT_TRUE(ApplicationRunning());
    EXPECT_FALSE(fs::exists(fs::path(release.InstallerPath).parent_path()));
    EXPECT_FALSE(fs::exists(TransactionJournalPath(at_))) << testing::ReadFile(TransactionJournalPath(at_));
    ExpectForeignFilesKept();
  }

  const fs::path road_ = OMBREL_ROAD_DIR;
  InstallLocations at_;
  std::error_code ec_;
  int road_lock_ = -1;
};

TEST_F(UpdateRoadTest, AHealthyReleaseIsInstalledCommittedAndRecordedAsSuccess) {
  ExpectHealthyRoad();
  // The release's model came with its program folder.
  EXPECT_EQ(testing::ReadFile(ApplicationFolder(at_) / "models" / "vad" / "silero_vad.onnx"), "model of " + kNew);
  // The release installer wrote the three desktop entries, and took its work folder away.
  const auto shortcuts = platformShortcutPaths(at_);
  ASSERT_TRUE(shortcuts);
  for (const auto& t : *shortcuts) EXPECT_NE(testing::ReadFile(t.path).find("Icon=ombrel\n"), std::string::npos) << t.name;
  EXPECT_EQ(InstallerWorkFolders(), 0);
}

// A file of the installed release that nothing may delete (immutable): the update commits and
// is recorded as a success, and the commit says at once which folder it leaves behind.
TEST_F(UpdateRoadTest, ACommitThatCannotDeleteTheOldFolderSucceedsAndSaysWhichFolderStays) {
  const fs::path locked = ApplicationFolder(at_) / "locked";
  testing::WriteFile(locked, "old");
  testing::Immutable held(locked);
  if (!held.held()) GTEST_SKIP() << "no immutable flag here";
  Modes("acknowledge");
  const std::string log = RunRoad(Release());
  EXPECT_EQ(Marker(), "success//") << log;
  EXPECT_EQ(InstalledVersion(), kNew) << log;
  EXPECT_TRUE(ApplicationRunning());
  const std::vector<std::string> left = WorkLeftBesideProgram();
  ASSERT_EQ(left.size(), 1u) << log;
  const std::string residue = (ApplicationFolder(at_).parent_path() / left[0]).string();
  EXPECT_NE(log.find("Ombrel Updater cleanup warning: the previous installation's folder stays until a later "
                     "update or the uninstaller removes it: remove " + residue + ": Operation not permitted\n"),
            std::string::npos)
      << log;
}

// The elevation prompt as pkexec leaves its program: real uid 0, descriptors above the standard
// three closed, a minimal environment. The worker still knows its user (the coordinator that
// asked for it is its parent) and still gets its session secret.
TEST_F(UpdateRoadTest, AHealthyReleaseIsInstalledThroughAnElevationAsPkexecGivesIt) {
  UsePkexec(OMBREL_ROAD_PKEXEC_AS_ROOT);
  ExpectHealthyRoad();
  EXPECT_FALSE(fs::exists(road_ / "path" / "ran")) << "the pkexec on PATH was run";
}

TEST_F(UpdateRoadTest, AnUnhealthyReleaseIsRolledBackAndTheOldApplicationRunsAgain) {
  Modes("exit3");
  const ApplyRequest release = Release();
  const std::string log = RunRoad(release);
  EXPECT_EQ(Marker(), "failed/restart_failed/restored") << log;
  EXPECT_EQ(InstalledVersion(), kOld) << log;
  EXPECT_TRUE(ApplicationRunning());
  // The restored updater is a program every user runs again, not root's alone.
  struct stat st {};
  ASSERT_EQ(::stat(updater().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ExpectForeignFilesKept();
  EXPECT_FALSE(fs::exists(release.InstallerPath));
  EXPECT_EQ(InstallerWorkFolders(), 0);
}

// The user declines the elevation prompt (pkexec exits 126): noticed as the prompt ends, not at
// the connect limit; nothing changed, so the marker says so and the application runs again.
TEST_F(UpdateRoadTest, ADeclinedElevationChangesNothingAndTheApplicationRunsAgain) {
  Modes("acknowledge");
  const fs::path pkexec = road_ / "sbin" / "pkexec";
  testing::WriteFile(pkexec, "#!/bin/sh\nexit 126\n");
  ASSERT_EQ(chmod(pkexec.c_str(), 0755), 0);
  const ApplyRequest release = Release();
  const std::string log = RunRoad(release);
  EXPECT_NE(log.find("elevated updater ended before it connected, with exit code 126 (elevation was declined)"),
            std::string::npos)
      << log;
  EXPECT_EQ(Marker(), "failed/installer_failed/restored") << log;
  EXPECT_EQ(InstalledVersion(), kOld);
  EXPECT_TRUE(ApplicationRunning());
  EXPECT_FALSE(fs::exists(TransactionJournalPath(at_)));
  ExpectForeignFilesKept();
}

// A damaged journal in the updater's state: refused when the worker prepares, before anything
// changes, so the application runs again at once and the log names the file and what to do.
TEST_F(UpdateRoadTest, ADamagedJournalIsRefusedAtPreparationAndTheApplicationRunsAgain) {
  Modes("acknowledge");
  testing::WriteFile(TransactionJournalPath(at_), "{damaged");
  const ApplyRequest release = Release();
  const std::string log = RunRoad(release);
  EXPECT_EQ(Marker(), "failed/installer_failed/restored") << log;
  EXPECT_NE(log.find("the interrupted-update journal " + TransactionJournalPath(at_) + " is damaged"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("sudo rm"), std::string::npos) << log;
  EXPECT_EQ(InstalledVersion(), kOld);
  EXPECT_TRUE(ApplicationRunning());
  EXPECT_EQ(testing::ReadFile(TransactionJournalPath(at_)), "{damaged");
  EXPECT_EQ(StagingFolders(), 0);
}

// The update a user starts from the application: the installed application (the road's build
// of the application's update service) is run by an ordinary user, with the verified release
// installer in its update cache, and starts it through the elevation prompt, which acts as
// pkexec does (it refuses a caller whose parent is gone). The application stays the prompt's
// parent and stays open until the installer's guard closes it; the finish launch brings the
// new version back, and that copy reads the outcome of the update it did not see end.
// An interactive installer killed while its staged program folder stands beside the installed
// one: its package guard, which waits on it, removes that folder as soon as it has ended, so
// nothing is left until some next install.
TEST_F(UpdateRoadTest, AKilledInteractiveInstallerLeavesNoStagedProgramFolder) {
  Modes("acknowledge");
  const ApplyRequest release = Release();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", (road_ / "tmp").c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    execl(release.InstallerPath.c_str(), release.InstallerPath.c_str(), nullptr);
    _exit(127);
  }
  const auto staged = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ApplicationFolder(at_).parent_path())) {
      if (e.path().filename().string().starts_with(".Ombrel.install-")) names.push_back(e.path().filename().string());
    }
    return names;
  };
  bool seen = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s; !seen && std::chrono::steady_clock::now() < deadline;) {
    seen = !staged().empty();
    if (!seen && waitpid(pid, nullptr, WNOHANG) == pid) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(seen) << "the installer ended before it staged its program folder";
  // The guard (the payload's updater, run from the installer's work folder) ends after it.
  for (int i = 0; i < 100 && !staged().empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(staged(), std::vector<std::string>{});
  const std::string version = InstalledVersion();
  EXPECT_TRUE(version == kOld || version == kNew) << version;
}

class UserUpdateRoadTest : public UpdateRoadTest {
 protected:
  void SetUp() override {
    UpdateRoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The application needs its display, as the real one does.
    if (const char* d = std::getenv("DISPLAY"); d == nullptr || *d == '\0') GTEST_SKIP() << "no X display";
    UsePkexec(OMBREL_ROAD_PKEXEC_AS_ROOT);
    PlaceApplication(app(), kOld, OMBREL_ROAD_APPLICATION);
    cache_ = road_ / "home" / "cache";
    fs::create_directories(cache_);
    ASSERT_EQ(chown(cache_.c_str(), kUserUid, kUserUid), 0);
    ASSERT_EQ(chmod(cache_.c_str(), 0700), 0);
  }

  // The prompt's answer and how long it stays open.
  void Answer(const std::string& answer) { testing::WriteFile(road_ / "sbin" / "pkexec.answer", answer); }

  // The release in the user's update cache, as the application downloaded it.
  void CacheRelease(const std::string& new_mode) {
    const std::string modes = std::string(kOld) + " interactive\n" + kNew + " " + new_mode + "\n";
    testing::WriteFile(app() + ".modes", modes);
    testing::WriteFile(road_ / "payload" / "ombrel.modes", modes);
    const ApplyRequest release = Release(OMBREL_ROAD_APPLICATION);
    const fs::path installer = CachedInstaller();
    fs::copy_file(release.InstallerPath, installer, fs::copy_options::overwrite_existing);
    fs::copy_file(release.InstallerPath + ".sig", installer.string() + ".sig", fs::copy_options::overwrite_existing);
    for (const fs::path& p : {installer, fs::path(installer.string() + ".sig")}) {
      ASSERT_EQ(chown(p.c_str(), kUserUid, kUserUid), 0);
    }
    const std::string update = cache_.string() + "\n" + kNew + "\n" + release.Checksum + "\n" +
                               std::to_string(fs::file_size(installer)) + "\n";
    testing::WriteFile(road_ / "home" / "update", update);
  }
  fs::path CachedInstaller() const { return cache_ / "ombrel-windows-amd64-installer.exe"; }

  // The application, started by the user as from the desktop.
  void StartApplication() {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setresgid(kUserUid, kUserUid, kUserUid) != 0 || setresuid(kUserUid, kUserUid, kUserUid) != 0) _exit(99);
      setenv("HOME", (road_ / "home").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (road_ / "home" / ".config").c_str(), 1);
      setenv("TMPDIR", (road_ / "tmp").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (road_ / "run").c_str(), 1);
      setenv("PATH", ((road_ / "path").string() + ":/usr/bin:/bin").c_str(), 1);
      for (const auto& [name, value] : DesktopSession()) setenv(name.c_str(), value.c_str(), 1);
      const std::string self = app();
      execl(self.c_str(), self.c_str(), nullptr);
      _exit(98);
    }
    launcher_ = pid;
  }
  // The desktop session the user's copy runs in, beside the display it inherits from the test.
  std::vector<std::pair<std::string, std::string>> DesktopSession() const {
    return {{"XAUTHORITY", (road_ / "home" / ".Xauthority").string()},
            {"WAYLAND_DISPLAY", "wayland-road"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (road_ / "run" / "bus").string()},
            {"LC_MESSAGES", "C.UTF-8"}};
  }
  // The copy of a version that mapped its window: its pid and the window, once it has; a copy
  // that found no display says so.
  std::pair<pid_t, std::string> CopyWithWindow(const std::string& version, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream lines(testing::ReadFile(cache_ / "road.display"));
      for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string v, window;
        pid_t pid = 0;
        if (fields >> v >> pid && v == version && std::getline(fields >> std::ws, window)) return {pid, window};
      }
      std::this_thread::sleep_for(100ms);
    }
    return {0, ""};
  }
  void TearDown() override {
    if (launcher_ > 0) {
      kill(launcher_, SIGKILL);
      waitpid(launcher_, nullptr, 0);
    }
    // The copies the finish launch started run with the account's environment, outside the
    // road's scope: the next road must not find them.
    for (const ApplicationCopy& copy : runningApplicationCopies(app())) {
      if (copy.uid == kUserUid) kill(pid_t(copy.pid), SIGKILL);
    }
    UpdateRoadTest::TearDown();
  }

  // What the application's update service answered, once it has.
  std::string ServiceAnswer(std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && testing::ReadFile(cache_ / "road.log").empty()) {
      std::this_thread::sleep_for(100ms);
    }
    return testing::ReadFile(cache_ / "road.log");
  }
  // What the next copy read as the outcome, once it has.
  std::string Outcome(std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && testing::ReadFile(cache_ / "road.outcome").empty()) {
      std::this_thread::sleep_for(100ms);
    }
    return testing::ReadFile(cache_ / "road.outcome");
  }
  bool LauncherRunning() { return launcher_ > 0 && waitpid(launcher_, nullptr, WNOHANG) == 0; }
  // A copy of the installed application that the user runs, however it was started (the finish
  // launch gives it the account's own environment, not the road's).
  bool UserCopyRunning() {
    for (int i = 0; i < 50; ++i) {
      for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (ProgramOf(e.path()) == app() && ::stat(e.path().c_str(), &st) == 0 && st.st_uid == kUserUid) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path cache_;
  pid_t launcher_ = -1;
};

// The new version comes back as the user left the old one: in the desktop session the old copy
// ran in (not the elevation's cleaned environment), its window on that display, its streams on
// the null device (not the installer's).
TEST_F(UserUpdateRoadTest, TheUpdateInstallsAndTheNewVersionComesBackAndRecordsItsSuccess) {
  CacheRelease("listen");
  StartApplication();
  EXPECT_EQ(ServiceAnswer(), "ok\n");
  EXPECT_EQ(Outcome(), kNew + " success//\n") << "installer: " << testing::ReadFile(cache_ / "installer.log");
  EXPECT_EQ(InstalledVersion(), kNew);
  EXPECT_TRUE(UserCopyRunning());
  const auto [pid, window] = CopyWithWindow(kNew);
  ASSERT_NE(pid, 0) << testing::ReadFile(cache_ / "road.display");
  ASSERT_NE(window, "no display") << "the new copy found no display";
  const std::string nul(1, '\0');
  const std::string environ = nul + testing::ReadFile("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::pair<std::string, std::string>> expected = DesktopSession();
  expected.emplace_back("DISPLAY", std::getenv("DISPLAY"));
  expected.emplace_back("XDG_RUNTIME_DIR", (road_ / "run").string());
  for (const auto& [name, value] : expected) {
    EXPECT_NE(environ.find(nul + name + "=" + value + nul), std::string::npos)
        << name << " in the new copy's environment";
  }
  for (int fd = 0; fd < 3; ++fd) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec), "/dev/null") << fd;
  }
  platform::ProcessSpec xwininfo;
  xwininfo.argv = {"xwininfo", "-id", window};
  xwininfo.stdout_mode = xwininfo.stderr_mode = platform::StdioMode::kPipe;
  auto shown = platform::Run(base::Context::Background(), xwininfo, 20s);
  ASSERT_TRUE(shown) << shown.error().Message();
  EXPECT_NE(shown->captured_stdout.data.find("Map State: IsViewable"), std::string::npos)
      << shown->captured_stdout.data << shown->captured_stderr.data;
  // The installer did its work and is gone from the cache, and nothing of the update waits.
  EXPECT_FALSE(fs::exists(CachedInstaller()));
  EXPECT_FALSE(fs::exists(cache_ / "update-pending.json"));
  EXPECT_EQ(StagingFolders(), 0);
  ExpectForeignFilesKept();
}

// A declined or refused prompt ends the start: the application, its parent, hears how and stays
// open on the old version, saying why.
TEST_F(UserUpdateRoadTest, ADeclinedOrRefusedElevationLeavesTheApplicationRunningAndSaysWhy) {
  const std::pair<std::string, std::string> cases[] = {
      {"decline", "the elevation was declined (pkexec exit code 126): Error executing command as another user: "
                  "Request dismissed"},
      {"refuse", "the elevation was refused (pkexec exit code 127): Error executing command as another user: "
                 "Not authorized"},
  };
  CacheRelease("listen");
  for (const auto& [answer, said] : cases) {
    SCOPED_TRACE(answer);
    fs::remove(cache_ / "road.log");
    Answer(answer + " 300");
    StartApplication();
    EXPECT_EQ(ServiceAnswer(), "launch downloaded installer: start signed Ombrel Installer: " + said + "\n");
    EXPECT_TRUE(LauncherRunning());
    EXPECT_EQ(InstalledVersion(), kOld);
    EXPECT_TRUE(fs::exists(CachedInstaller()));
    EXPECT_FALSE(fs::exists(cache_ / "update-pending.json"));
    kill(launcher_, SIGKILL);
    waitpid(launcher_, nullptr, 0);
    launcher_ = -1;
  }
}

// The guard closes the application and then refuses (the updater's journal is damaged): the
// installer starts the user's copy again as it ran, and that copy says what happened.
TEST_F(UserUpdateRoadTest, AnInstallThatFailsAfterClosingTheApplicationStartsItAgainWithTheReason) {
  CacheRelease("listen");
  testing::WriteFile(TransactionJournalPath(at_), "{damaged");
  StartApplication();
  EXPECT_EQ(ServiceAnswer(), "ok\n");
  // The copy started again only listens: it does not ask for the update a second time.
  testing::WriteFile(app() + ".modes", std::string(kOld) + " listen\n");
  EXPECT_EQ(Outcome(), kNew + " failed/installer_failed/restored\n")
      << "installer: " << testing::ReadFile(cache_ / "installer.log");
  EXPECT_EQ(InstalledVersion(), kOld);
  EXPECT_TRUE(ApplicationRunning());
  const std::string diagnostics = testing::ReadFile(cache_ / "update-diagnostics.jsonl");
  EXPECT_NE(diagnostics.find("Ombrel Installer failed: package guard refused the install: journal_pending"),
            std::string::npos)
      << diagnostics;
  EXPECT_TRUE(fs::exists(CachedInstaller()));
}

// The console updater, the installed program itself, in a pseudo-terminal against the product
// API on loopback serving the signed release installer and its signature: it asks, downloads,
// verifies and starts the installer. Run as root, it starts the installer directly (there is
// no polkit daemon here for pkexec to ask).
TEST_F(UpdateRoadTest, TheConsoleUpdaterDownloadsVerifiesAndStartsTheReleaseInstaller) {
  Modes("acknowledge");
  const ApplyRequest release = Release();
  const std::string body = testing::ReadFile(release.InstallerPath);
  const std::string sig = testing::ReadFile(release.InstallerPath + ".sig");
  httplib::Server server;
  server.Get("/v1/download/latest", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"available", true},
                                   {"manifestVersion", 1},
                                   {"version", kNew},
                                   {"changelog", "Road release."},
                                   {"platforms",
                                    {{"windows-amd64",
                                      {{"downloadRoute", "/v1/download/file?source=web"},
                                       {"checksum", "sha256:" + base::Sha256Hex(body)},
                                       {"size", int64_t(body.size())}}}}}}
                        .dump(),
                    "application/json");
  });
  server.Get("/v1/download/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.Get("/v1/download/file.sig", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sig, "application/octet-stream");
  });
  if (!server.bind_to_port("127.0.0.1", OMBREL_ROAD_API_PORT)) GTEST_SKIP() << "the road's API port is taken";
  std::thread serving([&] { server.listen_after_bind(); });

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);
    if (tty < 0) _exit(97);
    for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
    setenv("HOME", (road_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (road_ / "home" / ".config").c_str(), 1);
    setenv("TMPDIR", (road_ / "tmp").c_str(), 1);
    const std::string self = updater();
    execl(self.c_str(), self.c_str(), nullptr);
    _exit(98);
  }
  std::string screen;
  bool answered = false;
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) screen.append(buf, size_t(n));
    }
    if (!answered && screen.find("Continue? [y/N]: ") != std::string::npos) {
      ASSERT_EQ(write(master, "y\n", 2), 2);
      answered = true;
    }
    if (status < 0 && waitpid(pid, &status, WNOHANG) == pid) {
      // What the started installer prints follows on the same terminal.
      for (int i = 0; i < 40; ++i) {
        pollfd q{master, POLLIN, 0};
        if (poll(&q, 1, 50) > 0) {
          char buf[4096];
          const ssize_t n = read(master, buf, sizeof buf);
          if (n > 0) screen.append(buf, size_t(n));
        }
      }
      break;
    }
  }
  close(master);
  server.stop();
  serving.join();
  std::cout << "--- the console updater's terminal ---\n" << screen << "\n---\n";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_NE(screen.find("Ombrel " + kNew + " is available."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Downloading verified installer: 100%"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Opening the verified Ombrel Installer. Choose Update to continue."), std::string::npos);
  // The installer, started detached, runs on: its guard proves it from a root-only copy of the
  // sealed bytes and the signature handed over with them, and it installs the release.
  for (int i = 0; i < 600 && InstalledVersion() != kNew; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(InstalledVersion(), kNew) << screen;
  for (int i = 0; i < 300 && StagingFolders() > 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(StagingFolders(), 0);
}

// Killed at each phase of the journal, exactly there: the elevated worker (the coordinator then
// resolves its journal through the one-shot recovery run, on the commit road too) or the
// coordinator (the worker then undoes what is provisional and finishes for the coordinator's
// user). After each: the old or the new tree whole, the program's folder alone changed, the
// journal resolved, no work folder left, the marker true to what happened, and the application
// running again.
constexpr const char* kWorker = "--ombrel-updater-install-transaction";
constexpr const char* kCoordinator = "--ombrel-updater-apply";

struct KillCase {
  const char* phase;
  const char* victim;  // the mode on the command line of the process killed
  const char* new_mode;  // how the new release's application behaves
};

class UpdateRoadKillTest : public UpdateRoadTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(UpdateRoadKillTest, AKillAtAnyPhaseLeavesOneWholeTreeATrueMarkerAndTheApplicationRunning) {
  const KillCase c = GetParam();
  Modes(c.new_mode);
  const ApplyRequest release = Release();
  const Road road = StartRoad(release);
  // The journal's phases in the order a transaction passes them.
  const std::vector<std::string> order = std::string_view(c.new_mode) == "acknowledge"
      ? std::vector<std::string>{"prepared", "backed_up", "installed_pending_health", "finalising", "committed"}
      : std::vector<std::string>{"prepared", "backed_up", "installed_pending_health", "rolling_back", "rolled_back"};
  const auto target = std::find(order.begin(), order.end(), c.phase);
  ASSERT_NE(target, order.end());
  // The worker writes each phase into the journal by a rename: it is stopped at once each time,
  // and the victim is killed while the journal holds exactly the named phase.
  const fs::path journal = TransactionJournalPath(at_);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, journal.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  const auto started_at = fs::file_time_type::clock::now();
  std::string killed_at, passed;
  // Signalled through descriptors of the processes found, never by a number another process
  // may have been given since.
  platform::UniqueFd worker, victim;
  const auto find = [&](platform::UniqueFd& fd, const char* mode) {
    if (fd) return;
    const pid_t pid = ProcessInMode(road.helper, mode);
    if (pid > 0) fd.Reset(int(syscall(SYS_pidfd_open, pid, 0)));
  };
  const auto signal = [](const platform::UniqueFd& fd, int sig) {
    return fd && syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0) == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Until the kill, or until the coordinator that the launcher starts has come and gone.
  for (bool started = false; killed_at.empty() && std::chrono::steady_clock::now() < deadline;) {
    const bool ended = CoordinatorEnded(road.helper);
    if (started && ended) break;
    started = started || !ended;
    find(worker, kWorker);
    find(victim, c.victim);
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 1) <= 0) continue;
    signal(worker, SIGSTOP);
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
    const std::string now = JournalPhase();
    if (now == c.phase && signal(victim, SIGKILL)) killed_at = now;
    const auto at = std::find(order.begin(), order.end(), now);
    if (at != order.end() && at > target && passed.empty()) passed = now;
    signal(worker, SIGCONT);
  }
  close(watch);
  const std::string log = FinishRoad(road);
  std::cout << "killed " << c.victim << " at journal phase " << (killed_at.empty() ? "(missed)" : killed_at) << "\n";
  ASSERT_EQ(killed_at, c.phase) << "first phase seen past it: " << passed << "\n" << log;
  SCOPED_TRACE("killed at " + killed_at + "; coordinator log:\n" + log);

  // One whole tree: a signed application of either version and the signed updater beside it.
  const std::string version = InstalledVersion();
  EXPECT_TRUE(version == kOld || version == kNew) << version;
  EXPECT_TRUE(updaterFileVersion(updater())) << updater();
  ExpectForeignFilesKept();
  // The marker says what the machine holds.
  const std::string marker = Marker();
  const bool journal_left = fs::exists(TransactionJournalPath(at_));
  std::cout << "version " << version << ", marker " << marker << "\n";
  if (marker == "success//") {
    EXPECT_EQ(version, kNew);
  } else if (marker == "failed/installer_failed/restored" || marker == "failed/restart_failed/restored" ||
             marker == "failed/update_interrupted/restored") {
    EXPECT_EQ(version, kOld);
    EXPECT_FALSE(journal_left) << JournalPhase();
  } else {
    ADD_FAILURE() << "marker " << marker;
  }
  // The marker's code names the step that did not finish; the log says that a kill, not the
  // installer, ended it, and what became of the installation.
  if (marker == "failed/update_interrupted/restored") {
    EXPECT_EQ(c.victim, kCoordinator) << "only a coordinator that went away interrupts the update";
    EXPECT_NE(log.find("the update's coordinator went away while the transaction was in phase"), std::string::npos);
    EXPECT_NE(log.find("the update was interrupted, so the previous installation was put back"), std::string::npos);
  }
  if (marker == "failed/installer_failed/restored") {
    EXPECT_NE(c.victim, kCoordinator) << "a coordinator that went away is no failure of the installer";
    EXPECT_NE(log.find("the elevated updater was ended by signal 9 (Killed)"), std::string::npos);
  }
  // The coordinator resolves what its worker left (the commit road too, through the one-shot
  // recovery), and the worker what its coordinator left: no transaction stays open.
  EXPECT_FALSE(journal_left) << JournalPhase();
  EXPECT_TRUE(ApplicationRunning());
  EXPECT_EQ(StagingFolders(), 0);
  // Nothing of the installer's or the transaction's work is left beside the program folder or
  // in a temporary folder.
  EXPECT_EQ(WorkLeftBesideProgram(), std::vector<std::string>{});
  EXPECT_EQ(RoadInstallerWorkFoldersSince(started_at), std::vector<std::string>{});
  // Were one left open, a recovery would still make one whole tree of it.
  if (journal_left) {
    std::cout << "journal left in phase " << JournalPhase() << "\n";
    auto registry = machineRegistry(at_, true);
    const TransactionMachine machine{at_, registry.get(), &BuildInstalledArtifactChecks()};
    EXPECT_FALSE(RecoverInterruptedTransaction(TransactionJournalPath(at_), app(), updater(), machine));
    EXPECT_FALSE(fs::exists(TransactionJournalPath(at_)));
    const std::string resolved = InstalledVersion();
    EXPECT_TRUE(resolved == kOld || resolved == kNew) << resolved;
    ExpectForeignFilesKept();
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPhase, UpdateRoadKillTest,
    ::testing::Values(KillCase{"prepared", kWorker, "acknowledge"}, KillCase{"backed_up", kWorker, "acknowledge"},
                      KillCase{"installed_pending_health", kWorker, "acknowledge"},
                      KillCase{"finalising", kWorker, "acknowledge"}, KillCase{"committed", kWorker, "acknowledge"},
                      KillCase{"rolling_back", kWorker, "exit3"}, KillCase{"rolled_back", kWorker, "exit3"},
                      KillCase{"prepared", kCoordinator, "acknowledge"},
                      KillCase{"backed_up", kCoordinator, "acknowledge"},
                      KillCase{"installed_pending_health", kCoordinator, "acknowledge"},
                      KillCase{"finalising", kCoordinator, "acknowledge"},
                      KillCase{"committed", kCoordinator, "acknowledge"},
                      KillCase{"rolling_back", kCoordinator, "exit3"}, KillCase{"rolled_back", kCoordinator, "exit3"}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
      std::string name = std::string(info.param.victim == kWorker ? "Worker" : "Coordinator") + "_" + info.param.phase;
      return name;
    });

}  // namespace
}  // namespace ombrel::update
