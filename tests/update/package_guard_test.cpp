// The package guard: its error codes and detail line, the two failure files (never written
// through a planted link), its control-path and registration rules, and the built updater run
// as a guard by a process that is not a signed installer.
#include "update/roles/guard/package_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "testing/test_support.h"
#include "update/durable/operation_lock.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Error;

// The code is the one the failing step gave, however the failure is wrapped afterwards; the step
// nearest the cause wins (a parent whose signature fails is a signature failure, not a
// mismatched parent); a message's words decide nothing.
TEST(PackageGuardCodes, EachFailureKeepsTheCodeOfTheStepThatFailed) {
  const auto coded = [](Error e, std::string_view code) { return withPackageGuardCode(std::move(e), code); };
  const struct {
    Error failure;
    const char* code;
  } cases[] = {
      {base::Wrap(errUpdateInProgress(), "acquire package coordinator lock"), "lock_held"},
      {coded(base::Wrap(errUpdateInProgress(), "recover interrupted update before installation"), "journal_pending"),
       "lock_held"},
      {base::Wrap(coded(Error::New("boom"), "journal_pending"), "outer step"), "journal_pending"},
      {coded(coded(Error::New("reject untrusted package parent: not signed"), "signature_failed"), "parent_mismatch"),
       "signature_failed"},
      {coded(Error::New("package parent must be elevated"), "parent_mismatch"), "parent_mismatch"},
      {coded(Error::New("a path /opt/stop Ombrel/untrusted requires elevation"), "updater_identity"),
       "updater_identity"},
      {Error::New("recover interrupted update before installation: close Ombrel Updater"), "package_guard_failed"},
      {Error::New("Ombrel package registration is missing or incomplete"), "package_guard_failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(packageGuardErrorCode(c.failure), c.code) << c.failure.Message();
  // The text stays the cause's.
  EXPECT_EQ(coded(Error::New("x: y"), "journal_pending").Message(), "x: y");
}

TEST(PackageGuardCodes, TheDetailLineHasNoDollarNoLineBreakAndAtMost180BytesOfMessage) {
  EXPECT_EQ(packageGuardErrorDetail(Error::New("a $HOME\n\n  b\t c  ")), "package_guard_failed: a HOME b c");
  EXPECT_EQ(packageGuardErrorDetail(Error::New(" $ \n")), "package_guard_failed");
  EXPECT_EQ(packageGuardErrorDetail(Error::New(std::string(300, 'x'))), "package_guard_failed: " + std::string(180, 'x'));
}

class PackageGuardFilesTest : public ::testing::Test {
 protected:
  std::string Guard() const { return (tmp_ / "ombrel-updater").string(); }
  std::string Result() const { return (tmp_ / "updater-package-result.json").string(); }
  testing::TempDir tmp_;
};

TEST_F(PackageGuardFilesTest, TheResultAndTheErrorLineAreWrittenAndAPlantedLinkIsNotFollowed) {
  testing::WriteFile(tmp_ / "outside.txt", "keep me");
  fs::create_symlink(tmp_ / "outside.txt", tmp_ / "updater-package-error.txt");
  ASSERT_FALSE(writePackageGuardResult(Result(), Guard(), base::Wrap(errUpdateInProgress(), "acquire package coordinator lock")));
  EXPECT_EQ(nlohmann::json::parse(testing::ReadFile(Result())),
            nlohmann::json({{"success", false}, {"errorCode", "lock_held"}}));
  EXPECT_EQ(testing::ReadFile(tmp_ / "outside.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(tmp_ / "updater-package-error.txt"));
  EXPECT_EQ(testing::ReadFile(tmp_ / "updater-package-error.txt"),
            "lock_held: acquire package coordinator lock: another Ombrel update is already in progress\n");
}

TEST_F(PackageGuardFilesTest, AResultPathThatIsAFolderOrLiesElsewhereIsRefused) {
  fs::create_directory(Result());
  EXPECT_EQ(writePackageGuardResult(Result(), Guard(), Error::New("x")).Message(),
            "package result path is not a regular file");
  EXPECT_EQ(writePackageGuardResult((tmp_ / "sub" / "updater-package-result.json").string(), Guard(), Error::New("x"))
                .Message(),
            "package result path is invalid");
  EXPECT_FALSE(fs::exists(tmp_ / "updater-package-error.txt"));
}

TEST_F(PackageGuardFilesTest, ControlPathsAreNamedExactlyLieBesideTheGuardAndStaleOnesAreRemoved) {
  UpdaterCommand cmd;
  cmd.ReadyPath = (tmp_ / "Updater-Ready.json").string();
  cmd.ResultPath = Result();
  EXPECT_EQ(validatePackageGuardControlPaths(Guard(), cmd).Message(),
            "package readiness file must be named Updater-Ready.json");
  cmd.ReadyPath = (tmp_ / "x" / "updater-ready.json").string();
  EXPECT_EQ(validatePackageGuardControlPaths(Guard(), cmd).Message(),
            "package control files must be beside the updater helper");
  cmd.ReadyPath = (tmp_ / "updater-ready.json").string();
  testing::WriteFile(cmd.ReadyPath, "{}");
  testing::WriteFile(Result(), "{}");
  ASSERT_FALSE(validatePackageGuardControlPaths(Guard(), cmd));
  EXPECT_FALSE(fs::exists(cmd.ReadyPath));
  EXPECT_FALSE(fs::exists(Result()));
}

TEST(PackageGuardRegistration, FirstInstallsPassAndIncompleteOrMovedRegistrationsAreRefused) {
  testing::TempDir tmp;
  const InstallLocations at{tmp / "prefix", tmp / "state", tmp / "config"};
  const std::string app = canonicalApplicationPath(at), updater = canonicalUpdaterPath(at);
  const struct {
    const char* op;
    std::string app, updater;
    const char* want;
  } cases[] = {
      {"install", "", "", ""},
      {"install", app, "", "existing Ombrel package registration is incomplete"},
      {"uninstall", app, "", "Ombrel package registration is missing or incomplete"},
      {"uninstall", "", "", "Ombrel package registration is missing or incomplete"},
      {"repair", app, updater, "unsupported package operation"},
      {"install", "/opt/elsewhere/bin/ombrel", updater,
       "registered Ombrel application is outside Ombrel's default folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validatePackageRegistration(c.op, app, c.app, c.updater, at).Message(), c.want) << c.op << " " << c.app;
  }
}

TEST(PackageGuardRole, AnUnelevatedGuardRefusesFirstAndSaysSoInItsResultFiles) {
  testing::TempDir tmp;
  StandaloneEnv env = DefaultStandaloneEnv();
  env.elevated = false;
  PackageGuardDeps deps;
  deps.env = &env;
  UpdaterCommand cmd;
  cmd.Mode = kModePackageGuard;
  cmd.PackageAction = "install";
  cmd.CoordinatorPID = 1;
  cmd.ReadyPath = (tmp / "updater-ready.json").string();
  cmd.ResultPath = (tmp / "updater-package-result.json").string();
  std::ostringstream err;
  EXPECT_EQ(runPackageGuardWorker(base::Context::Background(), (tmp / "ombrel-updater").string(), "1.0.0", err, cmd,
                                  deps),
            1);
  EXPECT_EQ(err.str(), "Ombrel Updater failed: package guard requires elevation\n");
  EXPECT_EQ(nlohmann::json::parse(testing::ReadFile(cmd.ResultPath))["errorCode"], "not_elevated");
  EXPECT_EQ(testing::ReadFile(tmp / "updater-package-error.txt"), "not_elevated: package guard requires elevation\n");
}

// The built updater, copied with its signature as an installer copies it, started by this test
// process: a parent that is not a signed installer.
class PackageGuardProgramTest : public ::testing::Test {
 protected:
  PackageGuardProgramTest() {
    fs::copy_file(OMBREL_UPDATER_PROGRAM, tmp_ / "ombrel-updater");
    fs::copy_file(std::string(OMBREL_UPDATER_PROGRAM) + ".sig", tmp_ / "ombrel-updater.sig");
  }
  platform::RunResult Guard(int64_t coordinator) {
    platform::ProcessSpec spec;
    spec.argv = {(tmp_ / "ombrel-updater").string(), "--ombrel-updater-package-guard", "--package-operation=install",
                 "--coordinator-pid=" + std::to_string(coordinator), "--ready=" + (tmp_ / "updater-ready.json").string(),
                 "--result=" + (tmp_ / "updater-package-result.json").string()};
    spec.stdin_mode = platform::StdioMode::kNull;
    spec.stdout_mode = spec.stderr_mode = platform::StdioMode::kPipe;
    auto run = platform::Run(base::Context::Background(), spec, std::chrono::seconds(30));
    EXPECT_TRUE(run) << run.error().Message();
    return *run;
  }
  std::string Code() {
    return nlohmann::json::parse(testing::ReadFile(tmp_ / "updater-package-result.json"))["errorCode"];
  }
  testing::TempDir tmp_;
};

TEST_F(PackageGuardProgramTest, AnUnsignedParentIsASignatureFailureAndAnotherPidAParentMismatch) {
  platform::RunResult run = Guard(getpid());
  EXPECT_EQ(run.status.exit_code, 1);
  EXPECT_TRUE(run.captured_stderr.data.starts_with("Ombrel Updater failed: reject untrusted package parent: "))
      << run.captured_stderr.data;
  EXPECT_EQ(Code(), "signature_failed");
  EXPECT_FALSE(fs::exists(tmp_ / "updater-ready.json"));

  run = Guard(1);
  EXPECT_EQ(run.status.exit_code, 1);
  EXPECT_EQ(run.captured_stderr.data,
            "Ombrel Updater failed: package parent does not match the running updater: coordinator pid does not match "
            "the updater parent process\n");
  EXPECT_EQ(Code(), "parent_mismatch");
}

}  // namespace
}  // namespace ombrel::update
