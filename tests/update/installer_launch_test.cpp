#include "update/installer/installer_launch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "testing/test_support.h"
#include "update/release/artifact_identity.h"
#include "update/release/artifact_signature.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::SigningFixtures;

const SigningFixtures& F() { return SigningFixtures::Get(); }

ReleaseSignaturePolicy Policy() { return F().Policy(); }

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }

class InstallerLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(F().error, "");
    const std::string built = F().ReleaseInstaller("launch", "0.46.25");
    ASSERT_NE(built, "");
    installer_ = (tmp_ / "ombrel-installer.exe").string();
    fs::copy_file(built, installer_);
    bytes_ = testing::ReadFile(installer_);
    sum_ = base::Sha256Hex(bytes_);
  }
  // The checks and the start, with a starter that records the bytes it was handed.
  std::string Launch(std::string_view version, std::string_view sum, int64_t size) {
    started_.clear();
    return Msg(LaunchVerifiedInstaller(installer_, version, sum, size, Policy(), [&](const ExecutableLaunchLock& l) {
      started_ = testing::ReadFile(l.view);
      return base::Error();
    }));
  }
  testing::TempDir tmp_;
  std::string installer_, bytes_, sum_, started_;
};

TEST_F(InstallerLaunchTest, OnlyTheExactExpectedReleaseIsStarted) {
  const int64_t size = static_cast<int64_t>(bytes_.size());
  std::string upper = sum_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Launch("0.46.25", upper, size), "ok");
  EXPECT_EQ(started_, bytes_);

  struct Case {
    std::string version, sum;
    int64_t size;
    std::string want;
  } cases[] = {
      {"forty", sum_, size, "validate downloaded installer version: "},
      {"0.46.25", sum_, 0, "validate downloaded installer expected size: "},
      {"0.46.25", "sha256:" + sum_, size, "downloaded installer checksum must contain 64 hexadecimal characters"},
      {"0.46.25", sum_, size - 1, "downloaded installer size " + std::to_string(size) + " does not match expected size " +
                                      std::to_string(size - 1)},
      {"0.46.25", std::string(64, 'b'), size, "reject changed downloaded installer: "},
      {"0.46.24", sum_, size, "Ombrel Installer version \"0.46.25\" does not match expected version \"0.46.24\""},
      {"0.46.25+build.1", sum_, size, "validate expected Ombrel Installer version: "},
  };
  for (const Case& c : cases) {
    const std::string got = Launch(c.version, c.sum, c.size);
    EXPECT_TRUE(got.starts_with(c.want)) << c.version << " " << c.size << ": " << got;
    EXPECT_TRUE(started_.empty());
  }
  const std::string unsigned_file = F().ReleaseInstaller("launch-unsigned", "0.46.25", false);
  fs::copy_file(unsigned_file, installer_, fs::copy_options::overwrite_existing);
  const std::string raw = testing::ReadFile(installer_);
  EXPECT_TRUE(Launch("0.46.25", base::Sha256Hex(raw), static_cast<int64_t>(raw.size()))
                  .starts_with("reject untrusted downloaded installer: "));
  fs::remove(installer_);
  fs::create_directory(installer_);
  EXPECT_TRUE(Launch("0.46.25", sum_, size).starts_with("lock downloaded installer for launch: "));
}

TEST_F(InstallerLaunchTest, WhatIsStartedIsWhatWasCheckedEvenIfTheFileChangesAfterTheLock) {
  auto lock = lockExecutableForLaunch(installer_);
  ASSERT_TRUE(lock) << lock.error().Message();
  testing::WriteFile(installer_, "#!/bin/sh\necho swapped\n");
  EXPECT_EQ(Msg(validateDownloadedInstaller(*lock, "0.46.25", sum_, static_cast<int64_t>(bytes_.size()), Policy())),
            "ok");
  EXPECT_EQ(testing::ReadFile(lock->view), bytes_);
  // The sealed copy refuses every change.
  EXPECT_LT(::write(lock->sealed.get(), "x", 1), 0);
}

TEST_F(InstallerLaunchTest, TheStartRunsTheSealedCopyInTheInstallersFolderUnawaited) {
  const fs::path dir = tmp_ / "downloads";
  fs::create_directories(dir);
  const std::string script = (dir / "ombrel-installer").string();
  // It takes over as our installer does, in a session of its own.
  testing::WriteFile(script, "#!/bin/sh\npwd > started; echo \"$#\" >> started\nexec setsid sleep 1\n");
  chmod(script.c_str(), 0755);
  auto lock = lockExecutableForLaunch(script);
  ASSERT_TRUE(lock);
  testing::WriteFile(script, "#!/bin/sh\necho swapped > started\n");
  ASSERT_EQ(Msg(launchDirectInstaller(*lock)), "ok");
  ASSERT_TRUE(testing::Eventually([&] { return testing::ReadFile(dir / "started").find('\n') != std::string::npos &&
                                                testing::ReadFile(dir / "started").size() > 3; }, 5s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(testing::ReadFile(dir / "started"), dir.string() + "\n0\n");
  // A file the system cannot start is reported.
  auto pe = lockExecutableForLaunch(installer_);
  ASSERT_TRUE(pe);
  EXPECT_EQ(Msg(launchDirectInstaller(*pe)), "exec: /proc/self/fd/3: Exec format error");
}

// Our own installer is no PE file: its detached signature is sealed with its bytes at the lock,
// so neither can change between the checks and the start.
TEST(OwnInstallerLaunch, TheSignatureBesideTheFileIsSealedWithIt) {
  ASSERT_EQ(F().error, "");
  testing::TempDir tmp;
  const std::string file = (tmp / "ombrel-installer").string();
  testing::WriteFile(file, "#!/bin/sh\nexit 0\n");
  auto id = releaseArtifactIdentityFor("Ombrel Installer", "0.47.0");
  ASSERT_TRUE(id);
  ASSERT_FALSE(signReleaseArtifact(file, *id, (F() / "maker.pem").string(), (F() / "maker.key").string()));
  const std::string bytes = testing::ReadFile(file);
  const std::string sum = base::Sha256Hex(bytes);
  const auto size = static_cast<int64_t>(bytes.size());

  auto lock = lockExecutableForLaunch(file);
  ASSERT_TRUE(lock) << lock.error().Message();
  testing::WriteFile(file + ".sig", "not a signature");
  EXPECT_EQ(Msg(validateDownloadedInstaller(*lock, "0.47.0", sum, size, Policy())), "ok");
  EXPECT_TRUE(Msg(validateDownloadedInstaller(*lock, "0.47.1", sum, size, Policy()))
                  .starts_with("Ombrel Installer version \"0.47.0\" does not match expected version \"0.47.1\""));

  // Locked with the broken signature, or with none: refused.
  auto broken = lockExecutableForLaunch(file);
  ASSERT_TRUE(broken);
  EXPECT_TRUE(Msg(validateDownloadedInstaller(*broken, "0.47.0", sum, size, Policy()))
                  .starts_with("reject untrusted downloaded installer: "));
  fs::remove(file + ".sig");
  auto none = lockExecutableForLaunch(file);
  ASSERT_TRUE(none);
  EXPECT_TRUE(Msg(validateDownloadedInstaller(*none, "0.47.0", sum, size, Policy()))
                  .starts_with("reject untrusted downloaded installer: "));
  // An installer signed with another role is not an installer.
  auto app = releaseArtifactIdentityFor("Ombrel Application", "0.47.0");
  ASSERT_FALSE(signReleaseArtifact(file, *app, (F() / "maker.pem").string(), (F() / "maker.key").string()));
  auto other = lockExecutableForLaunch(file);
  ASSERT_TRUE(other);
  EXPECT_TRUE(Msg(validateDownloadedInstaller(*other, "0.47.0", sum, size, Policy()))
                  .starts_with("reject invalid Ombrel Installer identity: validate signed Ombrel installer role: "));
}

}  // namespace
}  // namespace ombrel::update
