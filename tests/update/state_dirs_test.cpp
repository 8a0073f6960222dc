#include "update/durable/state_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/as_user.h"
#include "update/durable/path_rules.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing_support::kUserUid;
using testing_support::RunAsUser;

class StateDirsTest : public ::testing::Test {
 protected:
  StateDirsTest() {
    fs::permissions(tmp_.path(), fs::perms(0755));
    fs::create_directory(tmp_ / "lib");
    at_.state_root = tmp_ / "lib" / "ombrel-updater";
  }
  std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }
  std::string ModeOf(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return "missing";
    return fmt::format("{}:{}:{:04o}", st.st_uid, st.st_gid, st.st_mode & 07777);
  }

  testing::TempDir tmp_;
  InstallLocations at_;
};

TEST_F(StateDirsTest, EnsureMakesTheChainRootOwnedWithExactModesWhateverTheUmask) {
  const mode_t old = umask(0077);
  auto state = ensureMachineUpdaterStateDirectory(at_);
  umask(old);
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_EQ(*state, (at_.state_root / "State").string());
  EXPECT_EQ(ModeOf(at_.state_root), "0:0:0755");
  EXPECT_EQ(ModeOf(at_.state_root / "State"), "0:0:0755");
  // A second run validates what is there.
  EXPECT_TRUE(ensureMachineUpdaterStateDirectory(at_));
}

TEST_F(StateDirsTest, AChainFolderThatDiffersIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string want;
  };
  const fs::path root = at_.state_root;
  const std::vector<Case> cases = {
      {"owned by a user",
       [&] {
         fs::create_directory(root);
         ASSERT_EQ(chown(root.c_str(), kUserUid, kUserUid), 0);
       },
       "secure machine updater state directory: pre-existing updater state directory has an "
       "unsafe owner"},
      {"writable by everyone",
       [&] {
         fs::create_directory(root);
         fs::permissions(root, fs::perms(0777));
       },
       "secure machine updater state directory: pre-existing updater state directory has unsafe "
       "permissions: got owner=0 group=0 mode=0777"},
      {"a link to a user's folder",
       [&] {
         fs::create_directory(tmp_ / "elsewhere");
         fs::create_directory_symlink(tmp_ / "elsewhere", root);
       },
       "secure machine updater state directory: updater path contains a symbolic link: " +
           root.string()},
      {"a file", [&] { testing::WriteFile(root, "x"); },
       "secure machine updater state directory: updater state path is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::remove_all(tmp_ / "elsewhere");
    c.plant();
    const std::string before = ModeOf(root);
    auto got = ensureMachineUpdaterStateDirectory(at_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_EQ(ModeOf(root), before);
    EXPECT_FALSE(fs::exists(root / "State"));
    EXPECT_FALSE(fs::exists(tmp_ / "elsewhere" / "State"));
  }
}

TEST_F(StateDirsTest, AUserCannotPlantTheStateRootBeforeTheUpdaterDoes) {
  // The folder the chain starts in belongs to root: a user can neither create the chain there
  // nor have one of theirs accepted.
  EXPECT_EQ(RunAsUser(kUserUid, [&] { return mkdir(at_.state_root.c_str(), 0777) == 0 ? 1 : 0; }),
            0);
  EXPECT_TRUE(ensureMachineUpdaterStateDirectory(at_));
}

TEST_F(StateDirsTest, ValidateCreatesNothingAndChecksAnExistingChain) {
  auto missing = validateMachineUpdaterStateDirectory(at_);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(fs::exists(at_.state_root));

  ASSERT_TRUE(ensureMachineUpdaterStateDirectory(at_));
  EXPECT_EQ(RunAsUser(kUserUid, [&] { return validateMachineUpdaterStateDirectory(at_) ? 0 : 1; }),
            0);
  fs::permissions(at_.state_root, fs::perms(0775));
  auto got = validateMachineUpdaterStateDirectory(at_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "validate machine updater state directory: pre-existing updater state directory has "
            "unsafe permissions: got owner=0 group=0 mode=0775");
}

TEST_F(StateDirsTest, StagingFoldersAreNewAdminOnlyAndUnreadableByUsers) {
  auto a = createAdminOnlyInstallerStagingDirectory(at_);
  auto b = createAdminOnlyInstallerStagingDirectory(at_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const std::string& p : {*a, *b}) {
    EXPECT_EQ(PathDir(p), (at_.state_root / "Staging").string());
    EXPECT_TRUE(fs::path(p).filename().string().starts_with("transaction-"));
    EXPECT_EQ(fs::path(p).filename().string().size(), 12u + 32u);
    EXPECT_EQ(ModeOf(p), "0:0:0700");
    EXPECT_TRUE(fs::is_empty(p));
  }
  EXPECT_EQ(ModeOf(at_.state_root / "Staging"), "0:0:0700");
  EXPECT_EQ(RunAsUser(kUserUid, [&] { return access(a->c_str(), R_OK | X_OK) == 0 ? 1 : 0; }), 0);
}

// Draws the same bytes every time, so every name collides.
class StuckRandom final : public base::RandomSource {
 public:
  base::Result<std::string> Bytes(size_t n) override {
    ++draws;
    return std::string(n, '\x11');
  }
  int draws = 0;
};

TEST_F(StateDirsTest, RandomFoldersGiveUpAfterOneHundredCollisions) {
  ASSERT_TRUE(ensureMachineUpdaterStateDirectory(at_));
  StuckRandom random;
  const std::string parent = at_.state_root.string();
  ASSERT_TRUE(createProtectedRandomDirectory(parent, "transaction-", kStagingSecurity, random));
  random.draws = 0;
  auto again = createProtectedRandomDirectory(parent, "transaction-", kStagingSecurity, random);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "could not allocate a protected updater directory");
  EXPECT_EQ(random.draws, 100);
}

TEST_F(StateDirsTest, AStateRootOutsideItsBaseIsRefused) {
  at_.state_root = "relative";
  auto got = machineUpdaterStateDirectory(at_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "machine updater state directory is outside ProgramData");
}

}  // namespace
}  // namespace ombrel::update
