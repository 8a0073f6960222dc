// The staging repair gate: the pipeline context it requires, and that only the signatures and
// the staging registration admit a direct apply; the environment alone admits nothing.
#include "update/roles/trust/staging_repair_gate.h"

#include <map>

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "testing/test_support.h"
#include "update/release/artifact_identity.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing_support::SigningFixtures;

std::map<std::string, std::string> TrustedPipeline() {
  return {{"OMBREL_RUN_STAGING_NATIVE_REPAIR", "1"}, {"GITHUB_ACTIONS", "true"},
          {"RUNNER_ENVIRONMENT", "github-hosted"},   {"GITHUB_REPOSITORY", "halvorn/ombrel-client"},
          {"GITHUB_EVENT_NAME", "push"},             {"GITHUB_REF", "refs/heads/develop"},
          {"GITHUB_RUN_NUMBER", "42"}};
}

EnvironmentReader Reader(std::map<std::string, std::string> env) {
  return [env = std::move(env)](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
}

TEST(StagingRepairBuildContext, OnlyTheTrustedDevelopPushOfTheMatchingRunPasses) {
  struct Case {
    std::string name, value, want;
  };
  const std::string context = "staging native repair requires the trusted ombrel-client develop workflow context";
  const std::string run = "staging native repair requires a canonical positive GitHub run number";
  const Case cases[] = {
      {"", "", ""},
      {"OMBREL_RUN_STAGING_NATIVE_REPAIR", " 1\n", ""},
      {"GITHUB_ACTIONS", "TRUE", ""},
      {"OMBREL_RUN_STAGING_NATIVE_REPAIR", "", "staging native repair is disabled"},
      {"OMBREL_RUN_STAGING_NATIVE_REPAIR", "true", "staging native repair is disabled"},
      {"GITHUB_REF", "refs/heads/main", context},
      {"GITHUB_EVENT_NAME", "pull_request", context},
      {"GITHUB_EVENT_NAME", "workflow_dispatch", context},
      {"GITHUB_REPOSITORY", "someone/ombrel-client", context},
      {"RUNNER_ENVIRONMENT", "self-hosted", context},
      {"GITHUB_ACTIONS", "", context},
      {"GITHUB_RUN_NUMBER", "042", run},
      {"GITHUB_RUN_NUMBER", "0", run},
      {"GITHUB_RUN_NUMBER", "+42", run},
      {"GITHUB_RUN_NUMBER", "abc", run},
      {"GITHUB_RUN_NUMBER", "18446744073709551616", run},
      {"GITHUB_RUN_NUMBER", "41", "staging updater version must be 0.0.0-staging.41"},
  };
  for (const Case& c : cases) {
    auto env = TrustedPipeline();
    if (!c.name.empty()) env[c.name] = c.value;
    EXPECT_EQ(validateStagingNativeRepairBuildContext("0.0.0-staging.42", Reader(env)).Message(), c.want)
        << c.name << "=" << c.value;
  }
  EXPECT_EQ(validateStagingNativeRepairBuildContext("v0.0.0-staging.42 ", Reader(TrustedPipeline())).Message(), "");
  EXPECT_EQ(validateStagingNativeRepairBuildContext("0.0.0-staging.42", nullptr).Message(),
            "staging repair environment reader is required");
}

// A registered staging installation with a signed staging helper copy of its updater, a
// download of the staging installer and the canonical control paths.
class StagingRepairGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(f_.error, "");
    at_ = {tmp_ / "prefix", tmp_ / "state", tmp_ / "config"};
    deps_.temp_dir = (tmp_ / "tmp").string();
    deps_.registry = &registry_;
    deps_.locations = at_;
    deps_.trust = &trust_;
    deps_.policy = f_.Policy();
    deps_.environment = Reader(TrustedPipeline());
    Place(canonicalApplicationPath(at_), kApplicationRole, "0.0.0");
    Place(canonicalUpdaterPath(at_), kUpdaterRole, "0.0.0-staging.42");
    ASSERT_FALSE(registry_.WriteString(platform::RegistryHive::kLocalMachine, kRegistrationKey, "AppPath",
                                       canonicalApplicationPath(at_)));
    ASSERT_FALSE(registry_.WriteString(platform::RegistryHive::kLocalMachine, kRegistrationKey, "UpdaterPath",
                                       canonicalUpdaterPath(at_)));
    helper_ = (tmp_ / "tmp" / "ombrel-updater-helper-0a1b" / "ombrel-updater").string();
    Copy(canonicalUpdaterPath(at_), helper_);
    const std::string installer = (tmp_ / "tmp" / "ombrel-updater-download-0a1b" / "ombrel-installer").string();
    Place(installer, kInstallerRole, "0.0.0");
    cmd_.Mode = kModeApply;
    cmd_.Apply = {installer, canonicalApplicationPath(at_), "", CompletionMarkerPath(at_), "0.0.0",
                  base::Sha256Hex(testing::ReadFile(installer)), 0};
    cmd_.JournalPath = TransactionJournalPath(at_);
    cmd_.ReadyPath = (fs::path(helper_).parent_path() / "updater-ready.json").string();
  }

  // A signed script that answers "--version" as an updater of that version does.
  void Place(const std::string& path, std::string_view role, const std::string& version) {
    fs::create_directories(fs::path(path).parent_path());
    testing::WriteFile(path, "#!/bin/sh\necho 'Ombrel Updater " + version + "'\n");
    fs::permissions(path, fs::perms::owner_all);
    ASSERT_FALSE(signReleaseArtifact(path, *releaseArtifactIdentityFor(role, version), (f_ / "maker.pem").string(),
                                     (f_ / "maker.key").string()));
  }
  static void Copy(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::copy_file(from + ".sig", to + ".sig", fs::copy_options::overwrite_existing);
  }
  std::string Gate() { return validateStagingNativeRepairApply(helper_, "0.0.0-staging.42", cmd_, deps_).Message(); }

  const SigningFixtures& f_ = SigningFixtures::Get();
  testing::TempDir tmp_;
  InstallLocations at_;
  platform::FileRegistry registry_{(tmp_ / "registry").string()};
  PolicyReleaseTrust trust_{SigningFixtures::Get().Policy(), std::chrono::milliseconds(3000)};
  StagingRepairDeps deps_;
  std::string helper_;
  UpdaterCommand cmd_;
};

TEST_F(StagingRepairGateTest, TheSignedStagingRepairIsAdmittedAndEveryControlIsChecked) {
  EXPECT_EQ(Gate(), "");
  const std::string runtime = validateStagingNativeRepairApply(helper_, "0.0.0-staging.43", cmd_, deps_).Message();
  EXPECT_EQ(runtime, "staging updater runtime version does not match its signed file identity");

  struct Case {
    std::function<void(UpdaterCommand&)> change;
    std::string want;
  };
  const Case cases[] = {
      {[](UpdaterCommand& c) { c.Apply.ParentPID = 7; }, "staging native repair requires a direct updater invocation"},
      {[](UpdaterCommand& c) { c.Apply.Version = "0.0.1"; },
       "staging native repair must target the staging application version 0.0.0"},
      {[](UpdaterCommand& c) { c.Apply.Version = "v0.0.0"; },
       "staging native repair must target the staging application version 0.0.0"},
      {[&](UpdaterCommand& c) { c.Apply.AppPath = (tmp_ / "elsewhere" / "bin" / "ombrel").string(); },
       "staging native repair targets another application"},
      {[&](UpdaterCommand& c) {
         Copy(c.Apply.InstallerPath, (tmp_ / "tmp" / "Downloads" / "ombrel-installer").string());
         c.Apply.InstallerPath = (tmp_ / "tmp" / "Downloads" / "ombrel-installer").string();
       },
       "staging repair installer is outside its direct updater-owned download directory"},
      {[&](UpdaterCommand& c) { c.ReadyPath = (tmp_ / "tmp" / "updater-ready.json").string(); },
       "staging repair readiness path is outside its updater helper directory"},
      {[&](UpdaterCommand& c) { c.JournalPath = (tmp_ / "journal.json").string(); },
       "transaction journal does not match the canonical machine state path"},
  };
  for (const Case& c : cases) {
    const UpdaterCommand saved = cmd_;
    c.change(cmd_);
    EXPECT_EQ(Gate(), c.want);
    cmd_ = saved;
  }
}

// The pipeline's environment is fully in place in every case below, and is not enough.
TEST_F(StagingRepairGateTest, TheEnvironmentAloneAdmitsNothing) {
  // The installed updater itself, run from its own folder.
  EXPECT_EQ(validateStagingNativeRepairApply(canonicalUpdaterPath(at_), "", cmd_, deps_).Message(),
            "staging native repair updater is outside a direct updater-owned helper directory");

  // A release build copied into a helper folder.
  Place(helper_, kUpdaterRole, "0.46.25");
  EXPECT_EQ(Gate(), "staging native repair requires a signed staging updater build");

  // A staging build that is not the registered updater, by one byte.
  Copy(canonicalUpdaterPath(at_), helper_);
  testing::WriteFile(helper_, testing::ReadFile(helper_) + "#");
  ASSERT_FALSE(signReleaseArtifact(helper_, *releaseArtifactIdentityFor(kUpdaterRole, "0.0.0-staging.42"),
                                   (f_ / "maker.pem").string(), (f_ / "maker.key").string()));
  EXPECT_EQ(Gate(), "staging updater helper does not match the registered updater");

  // A staging updater over a release installation.
  Copy(canonicalUpdaterPath(at_), helper_);
  Place(canonicalApplicationPath(at_), kApplicationRole, "0.46.25");
  EXPECT_TRUE(Gate().starts_with("validate staging application identity: ")) << Gate();

  // A helper copy without a signature.
  Place(canonicalApplicationPath(at_), kApplicationRole, "0.0.0");
  fs::remove(helper_ + ".sig");
  EXPECT_TRUE(Gate().starts_with("validate staging updater signature: ")) << Gate();

  // With the registration proved and the switch off, the gate is shut.
  Copy(canonicalUpdaterPath(at_), helper_);
  auto env = TrustedPipeline();
  env.erase("OMBREL_RUN_STAGING_NATIVE_REPAIR");
  deps_.environment = Reader(env);
  EXPECT_EQ(Gate(), "staging native repair is disabled");
  // The worker's proof reads no environment: it holds for the same helper.
  EXPECT_TRUE(validateStagingRepairRegistration(helper_, deps_));
}

}  // namespace
}  // namespace ombrel::update
