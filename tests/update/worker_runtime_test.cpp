// The worker's real runtime: a signed installer package staged into the root-only staging
// folder, and a stand-in installer script run silently in the job from its own folder.
#include "update/roles/worker/worker_runtime.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "testing/test_support.h"
#include "update/release/artifact_identity.h"
#include "update/signing_fixtures.h"
#include "update/durable/state_dirs.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing_support::SigningFixtures;

class WorkerRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the staging folder is root-only";
    ASSERT_EQ(SigningFixtures::Get().error, "");
    at_.prefix = tmp_ / "opt" / "ombrel";
    at_.state_root = tmp_ / "lib" / "ombrel-updater";
    at_.config_dir = tmp_ / "config";
    fs::create_directories(tmp_ / "lib");
    fs::create_directories(tmp_ / "downloads");
    const std::string built = SigningFixtures::Get().ReleaseInstaller("runtime-installer", "0.46.25");
    ASSERT_NE(built, "");
    installer_ = tmp_ / "downloads" / "ombrel-installer.exe";
    fs::copy_file(built, installer_);
    request_.InstallerPath = installer_.string();
    request_.AppPath = canonicalApplicationPath(at_);
    request_.MarkerPath = (at_.config_dir / "ombrel" / "update-complete.json").string();
    request_.Version = "0.46.25";
    request_.Checksum = base::Sha256Hex(testing::ReadFile(installer_));
    ASSERT_TRUE(ensureMachineUpdaterStateDirectory(at_));
    runtime_ = NewSystemWorkerRuntime(at_, {SigningFixtures::Get().Policy(), {}});
  }

  testing::TempDir tmp_;
  InstallLocations at_;
  fs::path installer_;
  ApplyRequest request_;
  std::unique_ptr<WorkerRuntime> runtime_;
};

TEST_F(WorkerRuntimeTest, TheVerifiedCopyIsStagedApartFromTheDownloadAndRemovedAtTheEnd) {
  ASSERT_FALSE(runtime_->cleanupStaleInstallerStaging());
  auto staged = runtime_->stageVerifiedInstaller(request_);
  ASSERT_TRUE(staged) << staged.error().Message();
  const fs::path copy = staged->request.InstallerPath;
  EXPECT_EQ(copy.parent_path().parent_path(), at_.state_root / "Staging");
  EXPECT_EQ(testing::ReadFile(copy), testing::ReadFile(installer_));
  // No application runs: nothing to wait for.
  EXPECT_FALSE(runtime_->WaitForAppExit(request_.AppPath));
  staged->cleanup();
  EXPECT_FALSE(fs::exists(copy.parent_path()));

  ApplyRequest wrong = request_;
  wrong.Version = "0.46.26";
  auto refused = runtime_->stageVerifiedInstaller(wrong);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("does not match requested version"), std::string::npos)
      << refused.error().Message();
  EXPECT_TRUE(fs::is_empty(at_.state_root / "Staging"));
}

// Our own Linux installer artefact: the program with its detached signature beside it. The
// signature travels into the staging folder with the copy; a copy without one is refused.
TEST_F(WorkerRuntimeTest, OurOwnSignedInstallerArtefactIsStagedWithItsSignature) {
  const fs::path built = OMBREL_INSTALLER_PROGRAM;
  const fs::path download = tmp_ / "downloads" / "linux";
  fs::create_directories(download);
  fs::copy_file(built, download / "ombrel-installer");
  fs::copy_file(built.string() + ".sig", download / "ombrel-installer.sig");
  ApplyRequest request = request_;
  request.InstallerPath = (download / "ombrel-installer").string();
  request.Checksum = base::Sha256Hex(testing::ReadFile(built));
  auto version = signedOmbrelInstallerVersion(built.string());
  ASSERT_TRUE(version) << version.error().Message();
  request.Version = *version;
  auto runtime = NewSystemWorkerRuntime(at_);
  auto staged = runtime->stageVerifiedInstaller(request);
  ASSERT_TRUE(staged) << staged.error().Message();
  const fs::path copy = staged->request.InstallerPath;
  EXPECT_EQ(testing::ReadFile(copy.string() + ".sig"), testing::ReadFile(built.string() + ".sig"));
  staged->cleanup();

  fs::remove(download / "ombrel-installer.sig");
  auto unsigned_copy = runtime->stageVerifiedInstaller(request);
  ASSERT_FALSE(unsigned_copy);
  EXPECT_NE(unsigned_copy.error().Message().find("verify secured staged installer"), std::string::npos)
      << unsigned_copy.error().Message();
  EXPECT_TRUE(fs::is_empty(at_.state_root / "Staging"));
}

TEST_F(WorkerRuntimeTest, TheInstallerRunsSilentlyFromItsFolderAndItsFailureIsReported) {
  const fs::path dir = tmp_ / "run";
  fs::create_directories(dir);
  const fs::path marker = tmp_ / "ran";
  const fs::path script = dir / "ombrel-installer";
  testing::WriteFile(script, "#!/bin/sh\nprintf '%s|%s' \"$*\" \"$(pwd)\" > '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_FALSE(runtime_->runInstallerDirect(base::Context::Background(), script.string()));
  EXPECT_EQ(testing::ReadFile(marker), "/S|" + dir.string());

  testing::WriteFile(script, "#!/bin/sh\nexit 3\n");
  EXPECT_TRUE(runtime_->runInstallerDirect(base::Context::Background(), script.string()));
}

}  // namespace
}  // namespace ombrel::update
