// The installer program run as a release runs it: the package guard first, the payload, the
// registration and the desktop entry, the finish launch last.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/registry/registry.h"
#include "testing/test_support.h"
#include "update/artifact_identity.h"
#include "update/artifact_signature.h"
#include "update/locations.h"
#include "update/machine_registry.h"
#include "update/operation_lock.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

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
                              "  [ -f \"$prefix/bin/ombrel\" ] && echo \"finish $2 $3\" >> $log;;\nesac\n");
    fs::permissions(u, fs::perms::owner_all);
    testing::WriteFile(tmp_ / "payload" / "ombrel-updater.sig", "stand-in");
  }
  platform::RunResult Install() {
    platform::ProcessSpec spec;
    spec.argv = {OMBREL_INSTALLER_PROGRAM, "--prefix", at_.prefix.string(), "--state-root", at_.state_root.string(),
                 "--applications", (tmp_ / "apps").string(), "--payload", (tmp_ / "payload").string(), "/S"};
    spec.env.set = {{"TMPDIR", (tmp_ / "work").string()}, {"OMBREL_REGISTRY_ROOT", machineRegistryRoot(at_)}};
    spec.stdin_mode = platform::StdioMode::kNull;
    spec.stdout_mode = spec.stderr_mode = platform::StdioMode::kPipe;
    auto run = platform::Run(base::Context::Background(), spec, std::chrono::seconds(60));
    EXPECT_TRUE(run) << run.error().Message();
    return *run;
  }
  std::string Value(std::string_view key, std::string_view name) {
    platform::FileRegistry registry(machineRegistryRoot(at_));
    auto v = registry.ReadString(platform::RegistryHive::kLocalMachine, key, name);
    return v ? *v : "(" + v.error().Message() + ")";
  }

  testing::TempDir tmp_;
  InstallLocations at_;
};

TEST_F(InstallerProgramTest, GuardFirstThenPayloadRegistrationDesktopEntryAndFinishLaunchLast) {
  Updater(
      "  [ -e \"$prefix/bin/ombrel\" ] || echo \"guard $2 $3\" >> $log\n"
      "  ready=${4#--ready=}; [ \"$(dirname \"$0\")\" = \"$(dirname \"$ready\")\" ] && "
      "printf '{\"status\":\"accepted\"}' > \"$ready\"");
  const platform::RunResult run = Install();
  ASSERT_TRUE(run.status.success()) << run.captured_stderr.data;
  const std::string pid_note = "--coordinator-pid=";
  const std::string log = testing::ReadFile(tmp_ / "order.log");
  EXPECT_TRUE(log.starts_with("guard --package-operation=install " + pid_note)) << log;
  EXPECT_NE(log.find("\nfinish --app=" + canonicalApplicationPath(at_) + " " + pid_note), std::string::npos) << log;
  for (const char* f : {"ombrel", "ombrel.sig", "ombrel-updater"}) {
    EXPECT_EQ(testing::ReadFile(at_.prefix / "bin" / f), testing::ReadFile(tmp_ / "payload" / f)) << f;
  }
  EXPECT_EQ(Value(kRegistrationKey, "AppPath"), canonicalApplicationPath(at_));
  EXPECT_EQ(Value(kRegistrationKey, "UpdaterPath"), canonicalUpdaterPath(at_));
  EXPECT_EQ(Value(kUninstallKey, "InstallLocation"), at_.prefix.string());
  EXPECT_EQ(Value(kUninstallKey, "DisplayVersion"), *updaterFileVersion(OMBREL_UPDATER_PROGRAM));
  EXPECT_EQ(Value("SOFTWARE\\Classes\\ombrel\\shell\\open\\command", ""),
            "\"" + canonicalApplicationPath(at_) + "\" \"%1\"");
  const std::string entry = testing::ReadFile(tmp_ / "apps" / "ombrel.desktop");
  EXPECT_NE(entry.find("Exec=" + canonicalApplicationPath(at_) + " %u\n"), std::string::npos) << entry;
  // The installed application is the signed one of the payload.
  EXPECT_EQ(signedOmbrelFileVersion(canonicalApplicationPath(at_)).value_or("refused"),
            *updaterFileVersion(OMBREL_UPDATER_PROGRAM));
}

TEST_F(InstallerProgramTest, AGuardThatRefusesLeavesTheInstallationUntouched) {
  Updater("  echo 'lock_held: another Ombrel update is already in progress' > \"$(dirname \"$0\")/updater-package-error.txt\"; exit 1");
  platform::RunResult run = Install();
  EXPECT_EQ(run.status.exit_code, 1);
  EXPECT_EQ(run.captured_stderr.data,
            "Ombrel Installer failed: package guard refused the install: lock_held: another Ombrel update is already "
            "in progress\n");
  EXPECT_FALSE(fs::exists(at_.prefix));
  EXPECT_FALSE(fs::exists(tmp_ / "apps"));

}

// The real updater as the guard, while another update holds the machine's operation lock: the
// guard gives up after its 15 s wait with "lock_held", and nothing is installed.
TEST_F(InstallerProgramTest, ASecondGuardWhileTheLockIsHeldGivesLockHeld) {
  fs::copy_file(OMBREL_UPDATER_PROGRAM, tmp_ / "payload" / "ombrel-updater");
  fs::copy_file(std::string(OMBREL_UPDATER_PROGRAM) + ".sig", tmp_ / "payload" / "ombrel-updater.sig");
  // The guard works on the installation the updater was built for.
  const InstallLocations built = DefaultInstallLocations();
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
