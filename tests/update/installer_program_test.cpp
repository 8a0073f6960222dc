// The installer program run as a release runs it: one file carrying its payload, the package
// guard first, the payload, the registration and the desktop entries, the finish launch last
// (not in a silent run), and no work folder left behind whichever way it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "testing/test_support.h"
#include "update/release/artifact_identity.h"
#include "update/release/artifact_signature.h"
#include "update/installer/installer_payload.h"
#include "update/durable/locations.h"
#include "update/durable/machine_registry.h"
#include "update/durable/operation_lock.h"
#include "update/transaction/platform_snapshot.h"
#include "update/durable/state_dirs.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAcceptingGuard =
    "  [ -e \"$prefix/libexec/ombrel/ombrel\" ] || echo \"guard $2 $3\" >> $log\n"
    "  ready=${4#--ready=}; [ \"$(dirname \"$0\")\" = \"$(dirname \"$ready\")\" ] && "
    "printf '{\"status\":\"accepted\"}' > \"$ready\"";

class InstallerProgramTest : public ::testing::Test {
 protected:
  InstallerProgramTest() {
    at_ = {tmp_ / "prefix", tmp_ / "state", tmp_ / "config"};
    fs::create_directories(tmp_ / "payload");
    fs::create_directories(tmp_ / "work");
    for (const char* f : {"ombrel", "ombrel.sig"}) {
      fs::copy_file(fs::path(OMBREL_SIGNED_STAND_IN_APPLICATION).parent_path() / f, tmp_ / "payload" / f);
    }
  }
  // The payload's updater: a stand-in that plays the guard and finish roles, or the real one.
  void Updater(const std::string& guard_body) {
    const fs::path u = tmp_ / "payload" / "ombrel-updater";
    testing::WriteFile(u, "#!/bin/sh\nlog=" + (tmp_ / "order.log").string() + "\nprefix=" + at_.prefix.string() +
                              "\ncase \"$1\" in\n--ombrel-updater-package-guard)\n" + guard_body +
                              ";;\n--ombrel-updater-finish-launch)\n"
                              "  [ -f \"$prefix/libexec/ombrel/ombrel\" ] && echo \"finish $2 $3\" >> $log;;\nesac\n");
    fs::permissions(u, fs::perms::owner_all);
    testing::WriteFile(tmp_ / "payload" / "ombrel-updater.sig", "stand-in");
  }
  // The installer packed with the payload folder and signed, in a folder of its own with
  // nothing else beside it.
  fs::path Pack() {
    std::vector<InstallerPayloadSource> files;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "payload")) {
      if (!e.is_regular_file()) continue;
      const std::string name = fs::relative(e.path(), tmp_ / "payload").string();
      files.push_back({name, e.path(), name.ends_with(".sig") || name.ends_with(".onnx") ? 0644u : 0755u});
    }
    fs::create_directories(tmp_ / "release");
    const fs::path installer = tmp_ / "release" / "ombrel-installer";
    fs::remove(installer);
    EXPECT_FALSE(packInstallerPayload(OMBREL_INSTALLER_PROGRAM, installer, files));
    // Signed as the build signs its release installer.
    EXPECT_FALSE(signReleaseArtifact(installer.string(),
                                     *releaseArtifactIdentityFor(kInstallerRole, *updaterFileVersion(OMBREL_UPDATER_PROGRAM)),
                                     OMBREL_ROAD_SIGNER_CERT, OMBREL_ROAD_SIGNER_KEY));
    return installer;
  }
  std::vector<std::string> Argv(const fs::path& installer, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {installer.string(), "--prefix", at_.prefix.string(), "--state-root",
                                     at_.state_root.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  platform::RunResult Install(bool silent = false, std::vector<std::string> extra = {}) {
    if (silent) extra.push_back("/S");
    platform::ProcessSpec spec;
    spec.argv = Argv(Pack(), extra);
    spec.env.set = {{"TMPDIR", (tmp_ / "work").string()}, {"OMBREL_REGISTRY_ROOT", machineRegistryRoot(at_)}};
    spec.stdin_mode = platform::StdioMode::kNull;
    spec.stdout_mode = spec.stderr_mode = platform::StdioMode::kPipe;
    auto run = platform::Run(base::Context::Background(), spec, std::chrono::seconds(60));
    EXPECT_TRUE(run) << run.error().Message();
    return *run;
  }
  // An installation whose every program file reads "old <name>" and which holds one file of
  // its own, so that a tree of the old release is told from the new one and from a mix.
  void InstallOldRelease() {
    Updater(kAcceptingGuard);
    ASSERT_TRUE(Install().status.success());
    for (const auto& e : fs::directory_iterator(ApplicationFolder(at_))) {
      testing::WriteFile(e.path(), "old " + e.path().filename().string());
    }
    testing::WriteFile(ApplicationFolder(at_) / "old-only", "old");
    fs::remove(tmp_ / "order.log");
  }
  // "old" when the program folder is the old release whole, "new" when it is the payload
  // whole, else what it holds.
  std::string ProgramTree() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(ApplicationFolder(at_))) {
      files[e.path().filename().string()] = testing::ReadFile(e.path());
    }
    std::map<std::string, std::string> old_tree = {{"old-only", "old"}}, new_tree;
    for (const auto& e : fs::directory_iterator(tmp_ / "payload")) {
      const std::string name = e.path().filename().string();
      old_tree[name] = "old " + name;
      new_tree[name] = testing::ReadFile(e.path());
    }
    if (files == old_tree) return "old";
    if (files == new_tree) return "new";
    std::string mix;
    for (const auto& [name, bytes] : files) mix += name + "=" + bytes.substr(0, 8) + " ";
    return mix;
  }
  std::vector<std::string> Staged() {
    return testing::NamesStartingWith(ApplicationFolder(at_).parent_path(), ".Ombrel.install-");
  }
  // What the runs left in TMPDIR.
  std::vector<std::string> WorkLeft() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp_ / "work")) left.push_back(e.path().filename().string());
    return left;
  }
  std::string Value(std::string_view key, std::string_view name) {
    platform::FileRegistry registry(machineRegistryRoot(at_));
    auto v = registry.ReadString(platform::RegistryHive::kLocalMachine, key, name);
    return v ? *v : "(" + v.error().Message() + ")";
  }

  testing::TempDir tmp_;
  InstallLocations at_;
};

TEST_F(InstallerProgramTest, GuardFirstThenPayloadRegistrationDesktopEntriesAndFinishLaunchLast) {
  Updater(kAcceptingGuard);
  const platform::RunResult run = Install();
  ASSERT_TRUE(run.status.success()) << run.captured_stderr.data;
  const std::string pid_note = "--coordinator-pid=";
  const std::string log = testing::ReadFile(tmp_ / "order.log");
  EXPECT_TRUE(log.starts_with("guard --package-operation=install " + pid_note)) << log;
  EXPECT_NE(log.find("\nfinish --app=" + canonicalApplicationPath(at_) + " " + pid_note), std::string::npos) << log;
  for (const char* f : {"ombrel", "ombrel.sig", "ombrel-updater"}) {
    EXPECT_EQ(testing::ReadFile(ApplicationFolder(at_) / f), testing::ReadFile(tmp_ / "payload" / f)) << f;
  }
  EXPECT_EQ(Value(kRegistrationKey, "AppPath"), canonicalApplicationPath(at_));
  EXPECT_EQ(Value(kRegistrationKey, "UpdaterPath"), canonicalUpdaterPath(at_));
  // The application's own folder, which the installed-state check compares.
  EXPECT_EQ(Value(kUninstallKey, "InstallLocation"), ApplicationFolder(at_).string());
  EXPECT_EQ(Value(kUninstallKey, "DisplayVersion"), *updaterFileVersion(OMBREL_UPDATER_PROGRAM));
  EXPECT_EQ(Value("SOFTWARE\\Classes\\ombrel\\shell\\open\\command", ""),
            "\"" + canonicalApplicationPath(at_) + "\" \"%1\"");
  // The three entries where the installed-state check and the transaction's snapshot look.
  const auto targets = platformShortcutPaths(at_);
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 3u);
  for (const auto& t : *targets) {
    const std::string entry = testing::ReadFile(t.path);
    const std::string exec = t.name == "updater_menu" ? "Exec=" + canonicalUpdaterPath(at_) + " --start-menu\n"
                                                      : "Exec=" + canonicalApplicationPath(at_) + " %u\n";
    EXPECT_NE(entry.find(exec), std::string::npos) << t.name << ": " << entry;
    EXPECT_EQ(fs::status(t.path).permissions(), fs::perms(0644)) << t.name;
  }
  // The installed application is the signed one of the payload.
  EXPECT_EQ(signedOmbrelFileVersion(canonicalApplicationPath(at_)).value_or("refused"),
            *updaterFileVersion(OMBREL_UPDATER_PROGRAM));
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

// Everything the program ships comes with its release and goes in its folder: a release with
// another speech runtime, vJoy stand-in and model replaces them with the programs. What an older
// layout kept outside the folder stays for the older programs a rollback may put back.
TEST_F(InstallerProgramTest, TheRuntimeTheStandInAndTheModelsAreReplacedWithTheProgramFolder) {
  Updater(kAcceptingGuard);
  const char* shipped[] = {"libsherpa-onnx-c-api.so", "libonnxruntime.so", "libvJoyInterface.so",
                           "models/vad/silero_vad.onnx"};
  fs::create_directories(tmp_ / "payload" / "models" / "vad");
  for (const char* f : shipped) testing::WriteFile(tmp_ / "payload" / f, std::string("old ") + f);
  ASSERT_TRUE(Install().status.success());
  const fs::path legacy = at_.prefix / "lib" / "ombrel" / "libonnxruntime.so";
  fs::create_directories(legacy.parent_path());
  testing::WriteFile(legacy, "older layout");
  for (const char* f : shipped) testing::WriteFile(tmp_ / "payload" / f, std::string("new ") + f);
  const platform::RunResult run = Install(true);
  ASSERT_TRUE(run.status.success()) << run.captured_stderr.data;
  for (const char* f : shipped) EXPECT_EQ(testing::ReadFile(ApplicationFolder(at_) / f), std::string("new ") + f) << f;
  EXPECT_EQ(fs::status(ApplicationFolder(at_) / "models" / "vad").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(ApplicationFolder(at_) / "models" / "vad" / "silero_vad.onnx").permissions(), fs::perms(0644));
  EXPECT_EQ(testing::ReadFile(legacy), "older layout");
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

// The updater's transaction runs the installer silently and starts the new application itself.
TEST_F(InstallerProgramTest, ASilentRunStartsNoFinishLaunch) {
  Updater(kAcceptingGuard);
  const platform::RunResult run = Install(true);
  ASSERT_TRUE(run.status.success()) << run.captured_stderr.data;
  const std::string log = testing::ReadFile(tmp_ / "order.log");
  EXPECT_TRUE(log.starts_with("guard ")) << log;
  EXPECT_EQ(log.find("finish"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(canonicalApplicationPath(at_)));
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

TEST_F(InstallerProgramTest, AGuardThatRefusesLeavesTheInstallationUntouched) {
  Updater("  echo 'lock_held: another Ombrel update is already in progress' > \"$(dirname \"$0\")/updater-package-error.txt\"; exit 1");
  platform::RunResult run = Install();
  EXPECT_EQ(run.status.exit_code, 1);
  EXPECT_EQ(run.captured_stderr.data,
            "Ombrel Installer failed: package guard refused the install: lock_held: another Ombrel update is already "
            "in progress\n");
  EXPECT_FALSE(fs::exists(at_.prefix));
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

// The guard's answer files are read through the bounded reader: a FIFO in their place (which
// a plain open waits on for a writer forever) or an answer past the limit reads as no answer.
TEST_F(InstallerProgramTest, AnAnswerFileThatIsNoSmallFileReadsAsNoAnswer) {
  const std::string error_file = "\"$(dirname \"$0\")/updater-package-error.txt\"";
  for (const std::string& answer : {"mkfifo " + error_file, "head -c 100000 /dev/zero | tr '\\0' x > " + error_file}) {
    SCOPED_TRACE(answer);
    Updater("  " + answer + "; exit 1");
    platform::RunResult run = Install();
    EXPECT_EQ(run.status.exit_code, 1);
    EXPECT_EQ(run.captured_stderr.data, "Ombrel Installer failed: package guard refused the install: exit status 1\n");
    EXPECT_FALSE(fs::exists(at_.prefix));
    EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
  }
  // A ready file that is a FIFO is no acceptance: the guard's own refusal is what is told.
  Updater("  mkfifo \"${4#--ready=}\"; sleep 1; echo refused > " + error_file + "; exit 1");
  platform::RunResult run = Install();
  EXPECT_EQ(run.status.exit_code, 1);
  EXPECT_EQ(run.captured_stderr.data, "Ombrel Installer failed: package guard refused the install: refused\n");
  EXPECT_FALSE(fs::exists(at_.prefix));
}

// The installer program alone carries nothing to install; a payload without the updater is refused.
TEST_F(InstallerProgramTest, AnInstallerWithoutItsPayloadChangesNothing) {
  platform::ProcessSpec spec;
  spec.argv = {OMBREL_INSTALLER_PROGRAM, "--prefix", at_.prefix.string(), "--state-root", at_.state_root.string(), "/S"};
  spec.env.set = {{"TMPDIR", (tmp_ / "work").string()}, {"OMBREL_REGISTRY_ROOT", machineRegistryRoot(at_)}};
  spec.stdin_mode = platform::StdioMode::kNull;
  spec.stdout_mode = spec.stderr_mode = platform::StdioMode::kPipe;
  auto bare = platform::Run(base::Context::Background(), spec, std::chrono::seconds(60));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status.exit_code, 1);
  EXPECT_EQ(bare->captured_stderr.data,
            "Ombrel Installer failed: read installer payload: installer carries no payload\n");
  // The payload of the fixture holds the application only.
  const platform::RunResult partial = Install(true);
  EXPECT_EQ(partial.status.exit_code, 1);
  EXPECT_EQ(partial.captured_stderr.data, "Ombrel Installer failed: installer payload lacks ombrel-updater\n");
  EXPECT_FALSE(fs::exists(at_.prefix));
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

// Ended by a signal while its guard has not answered yet: the work folder goes with it.
TEST_F(InstallerProgramTest, AnInstallerEndedBySignalLeavesNoWorkFolder) {
  Updater("  echo $$ > " + (tmp_ / "guard.pid").string() + "; exec sleep 60");
  std::vector<InstallerPayloadSource> files;
  for (const char* f : {"ombrel", "ombrel.sig", "ombrel-updater", "ombrel-updater.sig"}) {
    files.push_back({f, tmp_ / "payload" / f, 0755});
  }
  const fs::path installer = tmp_ / "ombrel-installer";
  ASSERT_FALSE(packInstallerPayload(OMBREL_INSTALLER_PROGRAM, installer, files));
  const std::string work = (tmp_ / "work").string(), prefix = at_.prefix.string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", work.c_str(), 1);
    execl(installer.c_str(), installer.c_str(), "--prefix", prefix.c_str(), "/S", nullptr);
    _exit(127);
  }
  // The guard has started once it has said who it is.
  for (int i = 0; i < 1000 && testing::ReadFile(tmp_ / "guard.pid").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t guard = std::atoi(testing::ReadFile(tmp_ / "guard.pid").c_str());
  ASSERT_GT(guard, 0);
  ASSERT_EQ(WorkLeft().size(), 1u);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  kill(guard, SIGKILL);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
}

// An older installer over a newer installed release: refused before the guard closes anything,
// unless a downgrade is asked for; the same release again (a repair) installs.
TEST_F(InstallerProgramTest, AnOlderInstallerRefusesANewerInstalledReleaseUnlessAsked) {
  Updater(kAcceptingGuard);
  ASSERT_TRUE(Install().status.success());
  const std::string mine = *updaterFileVersion(OMBREL_UPDATER_PROGRAM);
  ASSERT_TRUE(Install().status.success()) << "the same release again";
  const std::string app = canonicalApplicationPath(at_);
  ASSERT_FALSE(signReleaseArtifact(app, *releaseArtifactIdentityFor(kApplicationRole, "99.1.0"),
                                   OMBREL_ROAD_SIGNER_CERT, OMBREL_ROAD_SIGNER_KEY));
  Updater(std::string("  echo guard >> $log\n") + kAcceptingGuard);
  const std::string newer_sig = testing::ReadFile(app + ".sig");
  fs::remove(tmp_ / "order.log");
  const platform::RunResult refused = Install();
  EXPECT_EQ(refused.status.exit_code, 1);
  EXPECT_EQ(refused.captured_stderr.data,
            "Ombrel Installer failed: Ombrel 99.1.0 is installed, which is newer than this installer's " + mine +
                "; to replace it with the older release, run the installer again with --allow-downgrade\n");
  EXPECT_EQ(testing::ReadFile(tmp_ / "order.log"), "") << "the guard was started";
  EXPECT_EQ(testing::ReadFile(app + ".sig"), newer_sig);
  EXPECT_EQ(Value(kUninstallKey, "DisplayVersion"), mine);
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});

  const platform::RunResult asked = Install(false, {"--allow-downgrade"});
  ASSERT_TRUE(asked.status.success()) << asked.captured_stderr.data;
  EXPECT_EQ(signedOmbrelFileVersion(app).value_or("refused"), mine);
}

// The program folder is replaced in one step: a failure after the registration and the entries
// were written puts them back and keeps the old folder; a kill at any moment leaves the old
// folder or the new one whole, and the next run clears what the killed one left.
TEST_F(InstallerProgramTest, AFailedOrKilledInstallLeavesOneReleaseWhole) {
  InstallOldRelease();
  platform::FileRegistry registry(machineRegistryRoot(at_));
  ASSERT_FALSE(registry.WriteString(platform::RegistryHive::kLocalMachine, kUninstallKey, "DisplayVersion", "0.1.0"));
  const auto entries = platformShortcutPaths(at_);
  ASSERT_TRUE(entries);
  const fs::path menu = entries->front().path;
  testing::WriteFile(menu, "[Desktop Entry]\nName=old\n");
  {
    testing::Immutable held(ApplicationFolder(at_));
    if (!held.held()) GTEST_SKIP() << "no immutable flag here";
    const platform::RunResult failed = Install();
    EXPECT_EQ(failed.status.exit_code, 1);
    EXPECT_TRUE(failed.captured_stderr.data.starts_with("Ombrel Installer failed: replace program folder: "))
        << failed.captured_stderr.data;
  }
  EXPECT_EQ(ProgramTree(), "old");
  EXPECT_EQ(Value(kUninstallKey, "DisplayVersion"), "0.1.0");
  EXPECT_EQ(testing::ReadFile(menu), "[Desktop Entry]\nName=old\n");
  EXPECT_EQ(Staged(), std::vector<std::string>{});

  // Killed as soon as its staging folder shows, wherever that lands.
  const std::vector<std::string> argv = Argv(Pack());
  const std::string work = (tmp_ / "work").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", work.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  bool seen = false;
  for (int i = 0; i < 200000 && !seen; ++i) {
    seen = !Staged().empty();
    if (!seen && waitpid(pid, nullptr, WNOHANG) == pid) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(seen);
  const std::string after_kill = ProgramTree();
  EXPECT_TRUE(after_kill == "old" || after_kill == "new") << after_kill;
  // Its work folder, a day later.
  for (const auto& e : fs::directory_iterator(tmp_ / "work")) {
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(25));
  }

  const platform::RunResult again = Install();
  ASSERT_TRUE(again.status.success()) << again.captured_stderr.data;
  EXPECT_EQ(ProgramTree(), "new");
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
  EXPECT_EQ(Value(kUninstallKey, "DisplayVersion"), *updaterFileVersion(OMBREL_UPDATER_PROGRAM));
}

// The real updater as the guard, while another update holds the machine's operation lock: the
// guard gives up after its 15 s wait with "lock_held", and nothing is installed.
TEST_F(InstallerProgramTest, ASecondGuardWhileTheLockIsHeldGivesLockHeld) {
  // The road's updater, built for a private installation and state root under the build
  // folder (never the machine's): the guard works on the installation it was built for. The
  // road's lock keeps the road tests off that installation meanwhile.
  fs::copy_file(OMBREL_ROAD_UPDATER, tmp_ / "payload" / "ombrel-updater");
  fs::copy_file(std::string(OMBREL_ROAD_UPDATER) + ".sig", tmp_ / "payload" / "ombrel-updater.sig");
  const fs::path road = OMBREL_ROAD_DIR;
  fs::create_directories(road);
  const int road_lock = ::open((road / "road.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(road_lock, 0);
  ASSERT_EQ(::flock(road_lock, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{road_lock};
  const InstallLocations built = {road / "prefix", road / "state", tmp_ / "config"};
  fs::remove_all(built.state_root);
  if (::geteuid() == 0) {
    ASSERT_TRUE(ensureMachineUpdaterStateDirectory(built));
  }
  auto held = acquireUpdateOperationLockWait(built, canonicalApplicationPath(built), "coordinator",
                                             std::chrono::nanoseconds(0));
  ASSERT_TRUE(held) << held.error().Message();
  const platform::RunResult run = Install();
  EXPECT_EQ(run.status.exit_code, 1);
  // The guard's own line (on the stderr it shares with the installer), then the installer's.
  EXPECT_EQ(run.captured_stderr.data,
            "Ombrel Updater failed: acquire package coordinator lock: another Ombrel update is already in progress\n"
            "Ombrel Installer failed: package guard refused the install: lock_held: acquire package coordinator "
            "lock: another Ombrel update is already in progress\n");
  EXPECT_FALSE(fs::exists(at_.prefix));
  EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
  EXPECT_FALSE((*held)->Release());
}

// The built installer carries the build's detached signature: it passes, and one flipped byte
// of the program fails.
TEST(InstallerSignature, TheSignedInstallerPassesAndOneFlippedByteFails) {
  const std::string installer = OMBREL_INSTALLER_PROGRAM;
  auto id = verifyReleaseArtifactIdentity(installer);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->role, "Ombrel Installer");
  EXPECT_EQ(id->description, "Ombrel Installer");
  EXPECT_EQ(id->original_filename, "ombrel-windows-amd64-installer.exe");

  testing::TempDir tmp;
  const fs::path copy = tmp / "ombrel-installer";
  fs::copy_file(installer, copy);
  fs::copy_file(installer + ".sig", tmp / "ombrel-installer.sig");
  ASSERT_TRUE(verifyReleaseArtifactIdentity(copy.string()));
  std::string bytes = testing::ReadFile(copy);
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
  testing::WriteFile(copy, bytes);
  auto flipped = verifyReleaseArtifactIdentity(copy.string());
  ASSERT_FALSE(flipped);
  EXPECT_TRUE(flipped.error().Message().starts_with(
      "verify release artefact signature: file is not signed by a trusted publisher: "))
      << flipped.error().Message();
}

}  // namespace
}  // namespace ombrel::update
