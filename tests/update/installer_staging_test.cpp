#include "update/installer/installer_staging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "platform/unique_fd.h"
#include "testing/test_support.h"
#include "update/release/artifact_identity.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing_support::SigningFixtures;

const SigningFixtures& F() { return SigningFixtures::Get(); }

ReleaseSignaturePolicy Policy() { return F().Policy(); }


class InstallerStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(F().error, "");
    at_.prefix = tmp_ / "prefix";
    at_.state_root = tmp_ / "lib" / "ombrel-updater";
    at_.config_dir = tmp_ / "config";
    fs::create_directories(tmp_ / "downloads");
    fs::create_directories(tmp_ / "lib");
    request_.InstallerPath = Installer("ombrel-installer", "0.46.25");
    request_.AppPath = canonicalApplicationPath(at_);
    request_.MarkerPath = (at_.config_dir / "ombrel" / "update-complete.json").string();
    request_.Version = "0.46.25";
    request_.Checksum = base::Sha256Hex(testing::ReadFile(request_.InstallerPath));
  }

  // A downloaded installer package, signed as the given version (none: unsigned).
  std::string Installer(const std::string& name, const std::string& version) {
    const std::string built = F().ReleaseInstaller(name, version.empty() ? "0.46.25" : version, !version.empty());
    EXPECT_NE(built, "") << testing::ReadFile(F() / "tools.log");
    const std::string path = (tmp_ / "downloads" / (name + ".exe")).string();
    fs::copy_file(built, path);
    return path;
  }

  std::vector<std::string> StagingEntries() {
    std::vector<std::string> out;
    const fs::path root = at_.state_root / "Staging";
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      out.push_back(fs::relative(e.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir tmp_;
  InstallLocations at_;
  ApplyRequest request_;
};

TEST_F(InstallerStagingTest, TheVerifiedCopyIsAloneInItsOwnRootOnlyFolder) {
  // Letter case of the checksum does not matter.
  for (char& c : request_.Checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto staged = stageVerifiedInstaller(request_, at_, Policy());
  ASSERT_TRUE(staged) << staged.error().Message();
  const std::vector<std::string> entries = StagingEntries();
  ASSERT_EQ(entries.size(), 2u);
  const std::string folder = entries[0];
  ASSERT_EQ(folder.size(), 12u + 32u);
  EXPECT_TRUE(folder.starts_with("transaction-"));
  EXPECT_EQ(folder.find_first_not_of("0123456789abcdef", 12), std::string::npos) << folder;
  EXPECT_EQ(entries[1], folder + "/ombrel-installer");

  ApplyRequest want = request_;
  want.InstallerPath = (at_.state_root / "Staging" / folder / "ombrel-installer").string();
  EXPECT_EQ(staged->request, want);
  EXPECT_EQ(testing::ReadFile(want.InstallerPath), testing::ReadFile(request_.InstallerPath));
  struct stat st{};
  ASSERT_EQ(stat((at_.state_root / "Staging" / folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);

  staged->cleanup();
  EXPECT_TRUE(StagingEntries().empty());
}

TEST_F(InstallerStagingTest, EveryRefusalLeavesNoStagingFolder) {
  const std::string other_version = Installer("older", "0.46.24");
  const std::string unsigned_file = Installer("plain", "");
  testing::WriteFile(tmp_ / "downloads" / "empty.exe", "");
  struct Case {
    std::string name;
    std::function<void(ApplyRequest&)> change;
    std::string want_prefix;
  } cases[] = {
      {"bytes differ from the checksum",
       [](ApplyRequest& r) { r.Checksum = std::string(64, 'a'); },
       "staged installer checksum mismatch: expected " + std::string(64, 'a') + ", got "},
      {"another signed version",
       [&](ApplyRequest& r) {
         r.InstallerPath = other_version;
         r.Checksum = base::Sha256Hex(testing::ReadFile(other_version));
       },
       "staged installer version \"0.46.24\" does not match requested version \"0.46.25\""},
      {"unsigned",
       [&](ApplyRequest& r) {
         r.InstallerPath = unsigned_file;
         r.Checksum = base::Sha256Hex(testing::ReadFile(unsigned_file));
       },
       "verify secured staged installer: "},
      {"empty", [&](ApplyRequest& r) { r.InstallerPath = (tmp_ / "downloads" / "empty.exe").string(); },
       "reject unsupported installer source: "},
      {"a folder", [&](ApplyRequest& r) { r.InstallerPath = (tmp_ / "downloads").string(); },
       "installer source is not a regular file"},
      {"missing", [&](ApplyRequest& r) { r.InstallerPath = (tmp_ / "downloads" / "gone.exe").string(); },
       "open installer without write or delete sharing: "},
      // Swapped in after the coordinator's checks: refused at once, not after a reader's wait.
      {"a FIFO", [&](ApplyRequest& r) { r.InstallerPath = (tmp_ / "downloads" / "fifo.exe").string(); },
       "installer source is not a regular file"},
  };
  ASSERT_EQ(mkfifo((tmp_ / "downloads" / "fifo.exe").c_str(), 0600), 0);
  for (const Case& c : cases) {
    ApplyRequest r = request_;
    c.change(r);
    auto staged = stageVerifiedInstaller(r, at_, Policy());
    ASSERT_FALSE(staged) << c.name;
    EXPECT_TRUE(staged.error().Message().starts_with(c.want_prefix)) << c.name << ": " << staged.error().Message();
    EXPECT_TRUE(StagingEntries().empty()) << c.name;
  }
  // The request itself is checked before anything is made.
  ApplyRequest bad = request_;
  bad.Version = "not a version";
  EXPECT_FALSE(stageVerifiedInstaller(bad, at_, Policy()));
  EXPECT_TRUE(StagingEntries().empty());
}

// A file system that takes no more (here the file size limit, which a full disk shows the same
// way, as EFBIG, once SIGXFSZ is ignored as the updater does): the copy fails as an error and
// the half-written copy goes with its folder.
TEST_F(InstallerStagingTest, AWriteRefusedMidCopyLeavesNoStagingFolder) {
  const off_t size = static_cast<off_t>(fs::file_size(request_.InstallerPath));
  ASSERT_GT(size, 4096);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(size / 2), rlim_t(size / 2)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    auto staged = stageVerifiedInstaller(request_, at_, Policy());
    const std::string said = staged ? "staged" : staged.error().Message();
    (void)!write(out[1], said.data(), said.size());
    _exit(0);
  }
  close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(said.starts_with("copy secured staged installer: ")) << said;
  EXPECT_NE(said.find(std::strerror(EFBIG)), std::string::npos) << said;
  EXPECT_TRUE(StagingEntries().empty());
}

TEST_F(InstallerStagingTest, ASourceStillOpenForWritingIsRefused) {
  platform::UniqueFd writer(open(request_.InstallerPath.c_str(), O_WRONLY | O_APPEND));
  ASSERT_TRUE(writer);
  auto staged = stageVerifiedInstaller(request_, at_, Policy());
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().Message().starts_with("open installer without write or delete sharing: "))
      << staged.error().Message();
  EXPECT_TRUE(StagingEntries().empty());
  writer.Reset();
  EXPECT_TRUE(stageVerifiedInstaller(request_, at_, Policy()));
}

}  // namespace
}  // namespace ombrel::update
