#include "base/files/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/test_support.h"

namespace ombrel::base {
namespace {

namespace fs = std::filesystem;
using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Names of leftover temporary files in dir.
std::vector<std::string> Leftovers(const fs::path& dir) {
  return testing::NamesStartingWith(dir, kAtomicTempPrefix);
}

AtomicWriteOptions FailAt(AtomicWriteStep at, bool owner_only = false) {
  AtomicWriteOptions o;
  o.owner_only = owner_only;
  o.before_step = [at](AtomicWriteStep s) {
    return s == at ? Error::New("injected failure") : Error();
  };
  return o;
}

TEST(AtomicFileTest, CreatesFoldersAndReplacesContent) {
  TempDir tmp;
  const fs::path file = tmp / "a/b/settings.json";
  ASSERT_FALSE(WriteFileAtomic(file, "first")) << "create";
  EXPECT_EQ(ReadFile(file), "first");
  ASSERT_FALSE(WriteFileAtomic(file, std::string("sec\0ond", 7)));
  EXPECT_EQ(ReadFile(file), std::string("sec\0ond", 7));
  ASSERT_FALSE(WriteFileAtomic(file, ""));
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(FileMode(file), 0644u);
  EXPECT_TRUE(Leftovers(file.parent_path()).empty());
}

TEST(AtomicFileTest, AppliesTheRequestedModeExactly) {
  TempDir tmp;
  const fs::path file = tmp / "private.bin";
  mode_t old_mask = umask(077);
  AtomicWriteOptions o;
  o.mode = 0640;
  Error err = WriteFileAtomic(file, "x", o);
  umask(old_mask);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(FileMode(file), 0640u);
  // A replacement takes the new mode, not the old file's.
  o.mode = 0600;
  ASSERT_FALSE(WriteFileAtomic(file, "y", o));
  EXPECT_EQ(FileMode(file), 0600u);
}

TEST(AtomicFileTest, RealFailuresKeepTheOldStateAndLeaveNoTemporaryFile) {
  TempDir tmp;
  // The destination is a non-empty folder: rename cannot replace it, not even for root.
  const fs::path folder = tmp / "settings.json";
  fs::create_directory(folder);
  WriteFile(folder / "inside", "keep");
  Error err = WriteFileAtomic(folder, "new");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("replace destination"), std::string::npos) << err.Message();
  EXPECT_EQ(ReadFile(folder / "inside"), "keep");
  EXPECT_TRUE(Leftovers(tmp.path()).empty());

  // A file stands where the folder should be.
  WriteFile(tmp / "plain", "x");
  err = WriteFileAtomic(tmp / "plain/settings.json", "new");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("not a folder"), std::string::npos) << err.Message();
  EXPECT_EQ(ReadFile(tmp / "plain"), "x");

  EXPECT_TRUE(WriteFileAtomic("", "x"));
  EXPECT_TRUE(WriteFileAtomic(tmp / "dir/", "x"));
}

TEST(AtomicFileTest, FailureAtAnyStepBeforeTheRenameKeepsTheOldFile) {
  for (bool owner_only : {false, true}) {
    for (AtomicWriteStep step :
         {AtomicWriteStep::kCreateFolder, AtomicWriteStep::kCreateTemp, AtomicWriteStep::kWrite,
          AtomicWriteStep::kSync, AtomicWriteStep::kClose, AtomicWriteStep::kVerify,
          AtomicWriteStep::kRename}) {
      if (step == AtomicWriteStep::kVerify && !owner_only) continue;
      SCOPED_TRACE(::testing::Message() << "step " << int(step) << " owner_only " << owner_only);
      TempDir tmp;
      const fs::path file = tmp / "profiles.json";
      WriteFile(file, "old");
      Error err = WriteFileAtomic(file, "new", FailAt(step, owner_only));
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "write " + file.string() + ": injected failure");
      EXPECT_EQ(ReadFile(file), "old");
      EXPECT_TRUE(Leftovers(tmp.path()).empty());
    }
  }
}

TEST(AtomicFileTest, FailureAfterTheRenameReportsButKeepsTheNewFile) {
  TempDir tmp;
  const fs::path file = tmp / "profiles.json";
  WriteFile(file, "old");
  EXPECT_TRUE(WriteFileAtomic(file, "new", FailAt(AtomicWriteStep::kSyncFolder)));
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_TRUE(Leftovers(tmp.path()).empty());
}

// A writer killed mid-write leaves its temporary file; the next write in that folder removes it,
// but never one that a live writer holds, nor anything else.
TEST(AtomicFileTest, TheNextWriteRemovesTemporaryFilesOfKilledWriters) {
  TempDir tmp;
  const std::string stale = std::string(kAtomicTempPrefix) + "00c0ffee";
  const std::string held = std::string(kAtomicTempPrefix) + "0000beef";
  WriteFile(tmp / stale, "half of a");
  WriteFile(tmp / held, "being written");
  WriteFile(tmp / ".ombrel-cache-1234", "another writer's kind");
  WriteFile(tmp / "notes.ombrel-config-1", "not a temporary file");
  fs::create_directory(tmp / (std::string(kAtomicTempPrefix) + "folder"));
  int fd = open((tmp / held).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  ASSERT_FALSE(WriteFileAtomic(tmp / "settings.json", "new"));
  close(fd);
  EXPECT_FALSE(fs::exists(tmp / stale));
  EXPECT_EQ(ReadFile(tmp / held), "being written");
  EXPECT_TRUE(fs::exists(tmp / ".ombrel-cache-1234"));
  EXPECT_TRUE(fs::exists(tmp / "notes.ombrel-config-1"));
  EXPECT_TRUE(fs::is_directory(tmp / (std::string(kAtomicTempPrefix) + "folder")));
  EXPECT_EQ(ReadFile(tmp / "settings.json"), "new");

  // Once its holder is gone, the next write takes it too.
  ASSERT_FALSE(WriteFileAtomic(tmp / "settings.json", "newer"));
  EXPECT_FALSE(fs::exists(tmp / held));
}

// At start the folders below the configuration folder are swept too, not only those the next
// write happens to visit; a temporary file a live writer holds stays.
TEST(AtomicFileTest, TheStartSweepReachesFoldersBelowToItsDepth) {
  TempDir tmp;
  const std::string temp = std::string(kAtomicTempPrefix) + "123";
  for (const fs::path& dir : {tmp.path(), tmp / "assets", tmp / "community" / "abc", tmp / "a" / "b" / "c" / "d"}) {
    fs::create_directories(dir);
    WriteFile(dir / temp, "half");
  }
  WriteFile(tmp / "assets" / (std::string(kAtomicTempPrefix) + "9"), "being written");
  int fd = open((tmp / "assets" / (std::string(kAtomicTempPrefix) + "9")).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  RemoveStaleAtomicTemps(tmp.path(), 3);
  close(fd);
  EXPECT_FALSE(fs::exists(tmp / temp));
  EXPECT_FALSE(fs::exists(tmp / "assets" / temp));
  EXPECT_FALSE(fs::exists(tmp / "community" / "abc" / temp));
  EXPECT_TRUE(fs::exists(tmp / "a" / "b" / "c" / "d" / temp)) << "below the depth";
  EXPECT_TRUE(fs::exists(tmp / "assets" / (std::string(kAtomicTempPrefix) + "9")));
}

// Before a signalled exit no new write starts: none can be cut off half made. Run in a child
// process, since the writes of that process stay stopped for good.
TEST(AtomicFileTest, AfterTheStopForExitNoWriteStarts) {
  TempDir tmp;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    StopAtomicWritesForExit();
    std::thread([&] { (void)WriteFileAtomic(tmp / "late.json", "late"); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(tmp / "late.json"));
  EXPECT_TRUE(Leftovers(tmp.path()).empty());
}

// The clean-up of one write never takes the temporary file of another that is under way.
TEST(AtomicFileTest, ConcurrentWritersInOneFolderAllSucceed) {
  TempDir tmp;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        if (WriteFileAtomic(tmp / ("file-" + std::to_string(t)), std::to_string(i))) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(Leftovers(tmp.path()).empty());
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ReadFile(tmp / ("file-" + std::to_string(t))), "149");
}

TEST(AtomicFileTest, KindNamesTheStepAndReplaceAndFolderFlushAreChosen) {
  TempDir tmp;
  const fs::path file = tmp / "new/deeper/settings.json";
  AtomicWriteOptions o = FailAt(AtomicWriteStep::kSyncFolder);
  o.kind = "config";
  o.folder_mode = 0700;
  o.report_folder_sync = false;
  std::vector<std::pair<fs::path, fs::path>> replaced;
  o.replace = [&](const fs::path& from, const fs::path& to) {
    replaced.emplace_back(from, to);
    fs::rename(from, to);
    return Error();
  };
  ASSERT_FALSE(WriteFileAtomic(file, "new", o)) << "a failed folder flush is not reported";
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(FileMode(tmp / "new"), 0700u);
  EXPECT_EQ(FileMode(tmp / "new/deeper"), 0700u);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].second, file);
  const std::string temp_name = replaced[0].first.filename().string();
  ASSERT_TRUE(temp_name.starts_with(kAtomicTempPrefix));
  EXPECT_EQ(temp_name.find_first_not_of("0123456789", kAtomicTempPrefix.size()),
            std::string::npos) << temp_name;

  o.replace = [](const fs::path&, const fs::path&) { return Error::New("refused"); };
  Error err = WriteFileAtomic(file, "newer", o);
  EXPECT_EQ(err.Message(), "replace config file: refused");
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_TRUE(Leftovers(file.parent_path()).empty());

  WriteFile(tmp / "plain", "x");
  err = WriteFileAtomic(tmp / "plain/settings.json", "new", o);
  EXPECT_EQ(err.Message(), "create config directory: " + (tmp / "plain").string() + ": not a folder");
}

TEST(AtomicFileTest, OwnerOnlyCreatesPrivateFoldersAndFile) {
  TempDir tmp;
  const fs::path file = tmp / "x/y/token.dat";
  ASSERT_FALSE(WriteFileAtomicOwnerOnly(file, "secret"));
  EXPECT_EQ(ReadFile(file), "secret");
  EXPECT_EQ(FileMode(tmp / "x"), 0700u);
  EXPECT_EQ(FileMode(tmp / "x/y"), 0700u);
  EXPECT_EQ(FileMode(file), 0600u);
  EXPECT_FALSE(VerifyOwnerOnly(file));
  // The mode option does not loosen an owner-only file.
  AtomicWriteOptions o;
  o.owner_only = true;
  o.mode = 0644;
  ASSERT_FALSE(WriteFileAtomic(file, "again", o));
  EXPECT_EQ(FileMode(file), 0600u);
}

TEST(AtomicFileTest, OwnerOnlyTightensAnExistingWideFolder) {
  TempDir tmp;
  const fs::path dir = tmp / "config";
  fs::create_directory(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  WriteFile(dir / "key", "old");
  ASSERT_EQ(chmod((dir / "key").c_str(), 0644), 0);
  ASSERT_FALSE(WriteFileAtomicOwnerOnly(dir / "key", "new"));
  EXPECT_EQ(FileMode(dir), 0700u);
  EXPECT_EQ(FileMode(dir / "key"), 0600u);
}

TEST(AtomicFileTest, EnsureOwnerOnlyDir) {
  TempDir tmp;
  ASSERT_FALSE(EnsureOwnerOnlyDir(tmp / "new/nested/"));
  EXPECT_EQ(FileMode(tmp / "new"), 0700u);
  EXPECT_EQ(FileMode(tmp / "new/nested"), 0700u);

  fs::create_directory(tmp / "wide");
  ASSERT_EQ(chmod((tmp / "wide").c_str(), 0777), 0);
  ASSERT_FALSE(EnsureOwnerOnlyDir(tmp / "wide"));
  EXPECT_EQ(FileMode(tmp / "wide"), 0700u);

  WriteFile(tmp / "file", "x");
  EXPECT_TRUE(EnsureOwnerOnlyDir(tmp / "file"));
}

TEST(AtomicFileTest, OwnerOnlyRefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempDir tmp;
  const fs::path dir = tmp / "theirs";
  fs::create_directory(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  WriteFile(dir / "key", "old");
  ASSERT_EQ(chown(dir.c_str(), 4242, 4242), 0);

  Error err = EnsureOwnerOnlyDir(dir);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("owned by uid 4242"), std::string::npos) << err.Message();
  EXPECT_EQ(FileMode(dir), 0755u);  // not someone else's folder to change

  EXPECT_TRUE(WriteFileAtomicOwnerOnly(dir / "key", "new"));
  EXPECT_EQ(ReadFile(dir / "key"), "old");
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(AtomicFileTest, VerifyOwnerOnlyNamesTheProblem) {
  TempDir tmp;
  const fs::path file = tmp / "f";
  WriteFile(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  Error err = VerifyOwnerOnly(file);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("mode 0640"), std::string::npos) << err.Message();
  EXPECT_TRUE(VerifyOwnerOnly(tmp / "missing"));
}

}  // namespace
}  // namespace ombrel::base
