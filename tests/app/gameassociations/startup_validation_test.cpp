#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "association_test_support.h"

namespace ombrel::app {
namespace {

using associations_test::AssociationFixture;
using associations_test::Configured;

GameExecutableAssociation FilePath(const std::string& id, const std::string& path, bool enabled = true) {
  return {.ID = id, .Name = "", .Path = path, .MatchType = "file_path", .Source = "configured", .Enabled = enabled};
}

TEST(StartupValidationTest, ReportsMissingFilesOnLocalDrives) {
  AssociationFixture f;
  std::filesystem::create_directories(f.dir.path() / "prefix" / "drive_c" / "Games" / "Folder.exe");
  testing::WriteFile(f.dir.path() / "prefix" / "drive_c" / "Games" / "Here.exe", "MZ");
  std::filesystem::create_directories(f.dir.path() / "prefix" / "dosdevices");
  std::filesystem::create_directory_symlink("../drive_c", f.dir.path() / "prefix" / "dosdevices" / "c:");
  // Links are followed: to a file is fine, to nothing or to a folder is missing.
  const auto games = f.dir.path() / "prefix" / "drive_c" / "Games";
  std::filesystem::create_symlink("Here.exe", games / "Linked.exe");
  std::filesystem::create_symlink("Nowhere.exe", games / "Dangling.exe");
  std::filesystem::create_symlink("Folder.exe", games / "LinkedFolder.exe");
  // Native games, linked by paths of this machine in the store's form.
  std::filesystem::create_directories(f.dir.path() / "native");
  testing::WriteFile(f.dir.path() / "native" / "game", "\x7f" "ELF");
  auto hostForm = [](const std::filesystem::path& p) {
    std::string s = p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  };
  GameAssociationDeps d = f.deps();
  d.drives = std::make_shared<platform::DriveMap>(platform::DriveMap::FromPrefixes({f.dir.path() / "prefix"}));
  GameAssociationService s(d);
  ASSERT_FALSE(s.startup(f.events));
  auto empty = s.GetAssociations("g");
  ASSERT_TRUE(s.SaveAssociations({.GameKey = "g",
                                  .Revision = empty->Revision,
                                  .Executables = {
                                      FilePath("here", "C:\\Games\\Here.exe"),
                                      FilePath("gone", "c:/games/Gone.exe", false),
                                      FilePath("dir", "C:\\Games\\Folder.exe"),
                                      FilePath("share", "\\\\server\\share\\x.exe"),
                                      FilePath("relative", "Games\\x.exe"),
                                      FilePath("nodrive", "Q:\\x.exe"),
                                      Configured("name", "x.exe"),
                                      FilePath("native", hostForm(f.dir.path() / "native" / "game")),
                                      FilePath("native-gone", hostForm(f.dir.path() / "native" / "gone" / "game")),
                                      FilePath("linked", "C:\\Games\\Linked.exe"),
                                      FilePath("dangling", "C:\\Games\\Dangling.exe"),
                                      FilePath("linked-folder", "C:\\Games\\LinkedFolder.exe"),
                                  }}));
  auto r = s.ValidateStartupExecutables("guest");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->OwnerID, "guest");
  EXPECT_EQ(r->SnapshotRevision.size(), 64u);
  EXPECT_EQ(r->CheckedCount, 8);
  EXPECT_EQ(r->UncheckableCount, 4);
  ASSERT_EQ(r->Issues.size(), 5u);
  EXPECT_EQ(r->Issues[3].AssociationID, "dangling");
  EXPECT_EQ(r->Issues[3].Kind, "missing");
  EXPECT_EQ(r->Issues[4].AssociationID, "linked-folder");
  EXPECT_EQ(r->Issues[4].Kind, "missing");
  EXPECT_EQ(r->Issues[2].AssociationID, "native-gone");
  EXPECT_EQ(r->Issues[2].Kind, "missing");
  EXPECT_EQ(r->Issues[2].Executable, "game");
  EXPECT_EQ(r->Issues[0].AssociationID, "gone");
  EXPECT_EQ(r->Issues[0].Kind, "missing");
  EXPECT_EQ(r->Issues[0].Executable, "Gone.exe");
  EXPECT_EQ(r->Issues[1].AssociationID, "dir");
  EXPECT_EQ(r->Issues[1].Kind, "missing");

  EXPECT_EQ(s.ValidateStartupExecutables("user:someone").error().Message(),
            "startup executable validation owner changed");
  EXPECT_EQ(s.ValidateStartupExecutables("guest")->SnapshotRevision, r->SnapshotRevision);
}

TEST(StartupValidationTest, AChangeDuringTheChecksDiscardsTheResult) {
  AssociationFixture f;
  GameAssociationDeps d = f.deps();
  GameAssociationService* self = nullptr;
  bool changed = false;
  d.stat = [&](const std::string&) -> base::Result<AssociationFileInfo> {
    if (!changed) {
      changed = true;
      auto now = self->GetAssociations("g");
      EXPECT_TRUE(self->SaveAssociations({.GameKey = "g", .Revision = now->Revision, .Executables = {}}));
    }
    return AssociationFileInfo{};
  };
  d.drives = std::make_shared<platform::DriveMap>();
  d.drives->set('c', f.dir.path());
  GameAssociationService s(d);
  self = &s;
  ASSERT_FALSE(s.startup(f.events));
  auto empty = s.GetAssociations("g");
  ASSERT_TRUE(s.SaveAssociations(
      {.GameKey = "g", .Revision = empty->Revision, .Executables = {FilePath("a", "C:\\a.exe", false)}}));
  auto r = s.ValidateStartupExecutables("guest");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), errGameAssociationAuthorityChanged()));
}

TEST(StartupValidationTest, OwnerIDsAndConcretePaths) {
  gameAssociationAuthority user{.accountID = "a@b.c", .userID = "u-1", .userEmail = "a@b.c", .authenticated = true};
  EXPECT_EQ(GameAssociationService::startupExecutableOwnerID(user), "user:u-1");
  user.userID.clear();
  EXPECT_EQ(GameAssociationService::startupExecutableOwnerID(user), "email:a@b.c");
  for (const char* p : {"C:\\a.exe", " c:/a.exe "}) EXPECT_TRUE(GameAssociationService::concreteExecutablePath(p)) << p;
  for (const char* p : {"", "\\\\srv\\a.exe", "//srv/a.exe", "C:a.exe", "a.exe", "\\a.exe"}) {
    EXPECT_FALSE(GameAssociationService::concreteExecutablePath(p)) << p;
  }
}

}  // namespace
}  // namespace ombrel::app
