#include "update/durable/locations.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

class UpdaterLocationsTest : public ::testing::Test {
 protected:
  UpdaterLocationsTest()
      : registry_(tmp_ / "registry"),
        at_{tmp_ / "prefix", tmp_ / "state", tmp_ / "config" / "ombrel"} {}

  void Register(std::string_view app, std::string_view updater) {
    ASSERT_FALSE(registry_.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath", app));
    ASSERT_FALSE(
        registry_.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "UpdaterPath", updater));
  }
  std::string Locate() {
    auto r = locateInstalledAppPath(registry_, at_);
    return r ? *r : r.error().Message();
  }

  testing::TempDir tmp_;
  platform::FileRegistry registry_;
  InstallLocations at_;
};

TEST_F(UpdaterLocationsTest, RegistrationIsReadTrimmedAndChecked) {
  auto none = registeredInstallPathsAt(registry_, kRegistrationKey);
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_EQ(none->app, "");
  EXPECT_EQ(Locate(),
            "installed Ombrel registration is missing or incomplete; repair or reinstall Ombrel "
            "before using the standalone updater");

  const std::string app = canonicalApplicationPath(at_);
  const std::string updater = canonicalUpdaterPath(at_);
  // The program's own folder of the prefix, never bin, which other programs share.
  EXPECT_EQ(app, (tmp_ / "prefix" / "libexec" / "ombrel" / "ombrel").string());
  EXPECT_EQ(updater, (tmp_ / "prefix" / "libexec" / "ombrel" / "ombrel-updater").string());
  Register("  " + app + "\t", updater);
  EXPECT_EQ(Locate(), app);
  // Paths of this machine compare exactly: another letter case is another installation.
  Register(app.substr(0, app.size() - 6) + "Ombrel", updater);
  EXPECT_EQ(Locate(), "automatic updates require Ombrel installed in its default folder");
  Register(app, (tmp_ / "elsewhere" / "ombrel-updater").string());
  EXPECT_EQ(Locate(), "registered updater is outside Ombrel's default folder");
  EXPECT_FALSE(validateRegisteredUpdaterPath("  ", at_));

  ASSERT_FALSE(registry_.WriteDword(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath", 5));
  EXPECT_TRUE(Locate().starts_with(
      "read installed Ombrel registration: read registered application path: "))
      << Locate();

  // A link on the way to the installed program is refused.
  fs::create_directories(tmp_ / "real" / "libexec" / "ombrel");
  fs::create_directory_symlink(tmp_ / "real", tmp_ / "prefix");
  EXPECT_EQ(validateRegisteredApplicationPath(app, at_).Message(),
            "updater path contains a symbolic link: " + (tmp_ / "prefix").string());
}

TEST_F(UpdaterLocationsTest, JournalAndMarkerPathsMustBeTheCanonicalOnes) {
  EXPECT_FALSE(validatePrivilegedJournalPath(TransactionJournalPath(at_), at_));
  EXPECT_EQ(validatePrivilegedJournalPath((tmp_ / "j.json").string(), at_).Message(),
            "transaction journal does not match the canonical machine state path");
  const std::string marker = CompletionMarkerPath(at_);
  EXPECT_EQ(marker, (tmp_ / "config" / "ombrel" / "update-complete.json").string());
  EXPECT_EQ(validateCompletionMarkerPath((tmp_ / "update-complete.json").string(), at_).Message(),
            "completion marker does not match the current user's Ombrel state path");
  ASSERT_FALSE(ensureCompletionMarkerPath(marker, at_));
  EXPECT_TRUE(fs::is_directory(tmp_ / "config" / "ombrel"));
  fs::remove(tmp_ / "config" / "ombrel");
  fs::create_directories(tmp_ / "other");
  fs::create_directory_symlink(tmp_ / "other", tmp_ / "config" / "ombrel");
  EXPECT_EQ(ensureCompletionMarkerPath(marker, at_).Message(),
            "updater path contains a symbolic link: " + (tmp_ / "config" / "ombrel").string());
}

TEST_F(UpdaterLocationsTest, FolderIdentities) {
  fs::create_directories(tmp_ / "dir");
  auto id = directoryIdentities(tmp_ / "dir");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(id->wide.size(), 16u + 1 + 32);
  EXPECT_EQ(id->narrow.size(), 8u + 1 + 16);
  auto narrow = directoryIdentityMatches(tmp_ / "dir", id->narrow);
  ASSERT_TRUE(narrow.has_value());
  EXPECT_TRUE(narrow->matches);
  EXPECT_EQ(narrow->current, id->wide);
  fs::create_directories(tmp_ / "other");
  EXPECT_FALSE(directoryIdentityMatches(tmp_ / "other", id->wide)->matches);

  // The same path, once the folder was replaced by a link to it.
  fs::rename(tmp_ / "dir", tmp_ / "moved");
  fs::create_directory_symlink(tmp_ / "moved", tmp_ / "dir");
  EXPECT_EQ(directoryIdentities(tmp_ / "dir").error().Message(),
            "transaction identity target is a symbolic link");
  testing::WriteFile(tmp_ / "file", "x");
  EXPECT_EQ(directoryIdentities(tmp_ / "file").error().Message(),
            "transaction identity target is not a directory");
}

}  // namespace
}  // namespace ombrel::update
