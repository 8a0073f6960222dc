#include "configfile/atomic_write.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::configfile {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using testing::FileMode;

std::vector<std::string> TempFilesIn(const fs::path& dir) {
  return testing::NamesStartingWith(dir, ".ombrel-config-");
}

TEST(ConfigWriteTest, CreatesPrivateFoldersAndFileWithExactlyTheData) {
  TempDir tmp;
  const fs::path file = tmp / "ombrel/nested/settings.json";
  ASSERT_FALSE(WriteAtomic(file, "{\"version\":8}"));
  EXPECT_EQ(ReadFile(file), "{\"version\":8}");
  EXPECT_EQ(FileMode(tmp / "ombrel"), 0700u);
  EXPECT_EQ(FileMode(tmp / "ombrel/nested"), 0700u);
  EXPECT_EQ(FileMode(file), 0600u);
  // A replacement takes the writer's mode, not the old file's.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_FALSE(WriteAtomic(file, ""));
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(FileMode(file), 0600u);
  EXPECT_TRUE(TempFilesIn(file.parent_path()).empty());
}

TEST(ConfigWriteTest, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  TempDir tmp;
  const fs::path file = tmp / "profiles.json";
  WriteFile(file, "old");
  fs::path seen_temp;
  base::Error err = writeAtomicWithReplace(file, "new", [&](const fs::path& from, const fs::path&) {
    seen_temp = from;
    EXPECT_EQ(ReadFile(from), "new") << "the temporary file is complete before the replace";
    return base::Error::New("injected");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "replace config file: injected");
  EXPECT_EQ(seen_temp.parent_path(), tmp.path());
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_TRUE(TempFilesIn(tmp.path()).empty());
}

TEST(ConfigWriteTest, RealFailuresAreReportedByStep) {
  TempDir tmp;
  WriteFile(tmp / "plain", "x");
  base::Error err = WriteAtomic(tmp / "plain/settings.json", "new");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("create config directory: ")) << err.Message();

  // A non-empty folder in the destination's place cannot be replaced.
  fs::create_directories(tmp / "settings.json/inside");
  err = WriteAtomic(tmp / "settings.json", "new");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("replace config file: rename ")) << err.Message();
  EXPECT_TRUE(fs::is_directory(tmp / "settings.json/inside"));
  EXPECT_TRUE(TempFilesIn(tmp.path()).empty());
}

TEST(ConfigWriteTest, ReplaceAndFolderFlush) {
  TempDir tmp;
  WriteFile(tmp / "a", "new");
  WriteFile(tmp / "b", "old");
  ASSERT_FALSE(replaceFile(tmp / "a", tmp / "b"));
  EXPECT_EQ(ReadFile(tmp / "b"), "new");
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_TRUE(replaceFile(tmp / "a", tmp / "b"));
  EXPECT_FALSE(syncDirectory(tmp.path()));
  EXPECT_TRUE(syncDirectory(tmp / "missing"));
}

}  // namespace
}  // namespace ombrel::configfile
