#include "update/durable/work_dirs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

TEST(UpdaterWorkDirsTest, MarkedOrDayOldFoldersGoAndEverythingElseStays) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  const auto now = std::chrono::system_clock::now();
  auto folder = [&](const std::string& name, std::chrono::hours age, bool marker) {
    fs::create_directories(root / name / "inner");
    std::ofstream(root / name / "inner" / "file") << "x";
    if (marker) std::ofstream(root / name / kCleanupMarkerName) << kCleanupMarkerContent;
    fs::last_write_time(root / name, fs::file_time_type::clock::now() - age);
  };
  folder("ombrel-updater-helper-young", std::chrono::hours(1), false);
  folder("ombrel-updater-helper-marked", std::chrono::hours(0), true);
  folder("ombrel-updater-download-old", std::chrono::hours(25), false);
  folder("ombrel-updater-legacy-future", -std::chrono::hours(48), false);
  folder("ombrel-installer-Ab12Cd", std::chrono::hours(25), false);
  folder("someone-elses-old", std::chrono::hours(100), false);
  std::ofstream(root / "ombrel-updater-helper-a-file") << "not a folder";
  fs::create_directories(root / "target");
  fs::create_directory_symlink(root / "target", root / "ombrel-updater-legacy-link");
  fs::last_write_time(root / "target", fs::file_time_type::clock::now() - std::chrono::hours(30));

  EXPECT_FALSE(CleanupStaleUpdaterWorkDirs(root, now));
  EXPECT_TRUE(fs::exists(root / "ombrel-updater-helper-young"));
  EXPECT_FALSE(fs::exists(root / "ombrel-updater-helper-marked"));
  EXPECT_FALSE(fs::exists(root / "ombrel-updater-download-old"));
  EXPECT_TRUE(fs::exists(root / "ombrel-updater-legacy-future"));
  EXPECT_FALSE(fs::exists(root / "ombrel-installer-Ab12Cd"));
  EXPECT_TRUE(fs::exists(root / "someone-elses-old"));
  EXPECT_TRUE(fs::exists(root / "ombrel-updater-helper-a-file"));
  EXPECT_TRUE(fs::exists(root / "target"));  // a link is never followed
}

// A shared temporary folder: another user's folder of our name stays, even for a run as root.
TEST(UpdaterWorkDirsTest, AnotherUsersFolderOfOurNameStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  testing::TempDir tmp;
  const fs::path planted = tmp / "ombrel-updater-helper-planted";
  fs::create_directories(planted / "inner");
  std::ofstream(planted / kCleanupMarkerName) << kCleanupMarkerContent;
  ASSERT_EQ(::chown(planted.c_str(), 41001, 41001), 0);
  fs::create_directories(tmp / "ombrel-updater-helper-mine");
  std::ofstream(tmp / "ombrel-updater-helper-mine" / kCleanupMarkerName) << kCleanupMarkerContent;
  EXPECT_FALSE(CleanupStaleUpdaterWorkDirs(tmp.path(), std::chrono::system_clock::now()));
  EXPECT_TRUE(fs::exists(planted / "inner"));
  EXPECT_FALSE(fs::exists(tmp / "ombrel-updater-helper-mine"));
}

TEST(UpdaterWorkDirsTest, ADayOldFolderGoesAndOneASecondYoungerStays) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directory(root / "ombrel-updater-helper-day");
  fs::create_directory(root / "ombrel-updater-helper-younger");
  const auto t = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(root / "ombrel-updater-helper-day", t);
  fs::last_write_time(root / "ombrel-updater-helper-younger", t + std::chrono::seconds(1));
  const auto now = std::chrono::file_clock::to_sys(t) + std::chrono::hours(24);
  EXPECT_FALSE(CleanupStaleUpdaterWorkDirs(root, now));
  EXPECT_FALSE(fs::exists(root / "ombrel-updater-helper-day"));
  EXPECT_TRUE(fs::exists(root / "ombrel-updater-helper-younger"));
}

TEST(UpdaterWorkDirsTest, LinksPlantedInsideAStaleFolderAreRemovedNeverFollowed) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "tmp";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(root / "ombrel-updater-download-x" / "sub");
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep" / "file") << "precious";
  fs::create_directory_symlink(outside, root / "ombrel-updater-download-x" / "link");
  fs::create_directory_symlink(outside / "keep", root / "ombrel-updater-download-x" / "sub" / "deeper");
  std::ofstream(root / "ombrel-updater-download-x" / kCleanupMarkerName) << kCleanupMarkerContent;
  EXPECT_FALSE(CleanupStaleUpdaterWorkDirs(root, std::chrono::system_clock::now()));
  EXPECT_FALSE(fs::exists(root / "ombrel-updater-download-x"));
  EXPECT_EQ(testing::ReadFile(outside / "keep" / "file"), "precious");
}

TEST(UpdaterWorkDirsTest, AMissingRootIsReported) {
  auto err = CleanupStaleUpdaterWorkDirs("/nonexistent/ombrel-root", std::chrono::system_clock::now());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("read updater temporary root: ")) << err.Message();
}

}  // namespace
}  // namespace ombrel::update
