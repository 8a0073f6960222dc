#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "association_test_support.h"
#include "base/files/read_file.h"

namespace ombrel::app {
namespace {

using associations_test::AssociationFixture;
using associations_test::Configured;

GameExecutableAssociation FilePath(const std::string& id, const std::string& path, bool enabled = true) {
  return {.ID = id, .Name = "", .Path = path, .MatchType = "file_path", .Source = "configured", .Enabled = enabled};
}

void Save(GameAssociationService& s, const std::string& key, std::vector<GameExecutableAssociation> entries) {
  auto now = s.GetAssociations(key);
  ASSERT_TRUE(now);
  auto saved = s.SaveAssociations({.GameKey = key, .Revision = now->Revision, .Executables = std::move(entries)});
  ASSERT_TRUE(saved) << saved.error().Message();
}

TEST(AssociationProjectionTest, ProcessMatching) {
  AssociationFixture f;
  // Matching runs for every new process on every poll: it must not read files (icons).
  int fileLooks = 0;
  GameAssociationDeps d = f.deps();
  d.stat = [&](const std::string& p) -> base::Result<AssociationFileInfo> {
    ++fileLooks;
    return base::Fail(base::Error(std::make_shared<base::FileSystemError>("stat", p, ENOENT)));
  };
  GameAssociationService s(d);
  ASSERT_FALSE(s.startup(f.events));
  Save(s, "b-game", {Configured("1", "game")});
  Save(s, "c-bin", {Configured("1", "game.bin"), Configured("2", "Game Window", "window_title")});
  Save(s, "d-path", {FilePath("1", "C:\\Games\\D\\Launcher.exe"), Configured("2", "off.exe")});
  GameExecutableAssociation disabled = Configured("2", "off.exe");
  disabled.Enabled = false;
  Save(s, "d-path", {FilePath("1", "C:\\Games\\D\\Launcher.exe"), disabled});
  struct Case {
    std::string image, path, want;
  } cases[] = {
      {"Game.EXE", "", "b-game"},
      {"game.bin", "", "b-game"},  // "game" has no extension, so either side may drop one
      {"Game Window", "", ""},
      {"other.exe", "c:/games/d/LAUNCHER.EXE", "d-path"},
      {"off.exe", "", ""},
      {"", "", ""},
  };
  fileLooks = 0;
  for (const Case& c : cases) EXPECT_EQ(s.findEnabledGameKey(c.image, c.path), c.want) << c.image;
  EXPECT_EQ(fileLooks, 0);

  // "game.bin" matches only itself: Game.EXE goes to the entry "game", never to "game.bin".
  Save(s, "b-game", {});
  EXPECT_EQ(s.findEnabledGameKey("Game.EXE", ""), "");
  EXPECT_EQ(s.findEnabledGameKey("game.bin", ""), "c-bin");
}

TEST(AssociationProjectionTest, ProfilesProjectTheirEnabledEntries) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  GameExecutableAssociation off = Configured("2", "off.exe");
  off.Enabled = false;
  Save(s, "elite", {Configured("1", "Elite.exe"), off});
  Profile p;
  p.ID = "p";
  p.GameID = "elite";
  auto links = s.projectProfile(p);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].name, "Elite.exe");
  p.AccountID = "someone@else.com";
  EXPECT_TRUE(s.projectProfile(p).empty());
}

TEST(AssociationProjectionTest, LegacyLinksMigrateOnceIntoTheStore) {
  AssociationFixture f;
  testing::WriteFile(f.dir.path() / "profiles.json", R"({"version":10,"profiles":[
      {"id":"p2","gameId":"custom","game":"Mine","linkedExecutables":[{"name":"a.exe","path":"","matchType":""}]},
      {"id":"p1","gameId":"custom","game":"Mine","linkedExecutables":[{"name":"A.EXE","path":"","matchType":"process_name"}]}]})");
  auto profiles = std::make_shared<ProfileService>();
  profiles->startup(base::Context::Background(), f.dir.path());
  GameAssociationDeps d = f.deps();
  d.profiles = profiles;
  {
    GameAssociationService s(d);
    ASSERT_FALSE(s.startup(f.events));
    EXPECT_EQ(profiles->GetProfile("p2")->GameAssociationID, "custom:p1");
  }
  // Unowned profiles migrate into an unowned state, which the guest then claims.
  GameAssociationService again(d);
  ASSERT_FALSE(again.startup(f.events));
  auto st = again.GetAssociations("custom:p1");
  ASSERT_EQ(st->Executables.size(), 1u);
  EXPECT_EQ(st->Executables[0].MatchType, "process_name");
  EXPECT_TRUE(st->Executables[0].ID.starts_with("configured:legacy:"));
}

TEST(AssociationProjectionTest, IconsAreCachedByFileIdentityAndExtractedOutsideTheLock) {
  AssociationFixture f;
  testing::WriteFile(f.dir.path() / "Game.exe", "MZ");
  auto drives = std::make_shared<platform::DriveMap>();
  drives->set('c', f.dir.path());
  GameAssociationDeps d = f.deps();
  d.drives = drives;
  int extracted = 0;
  GameAssociationService* self = nullptr;
  d.extractIcon = [&](const std::string& path) -> base::Result<std::string> {
    if (++extracted > 1) return std::string("data:image/png;base64,AAAA");
    // The store stays usable while an icon is extracted (that lookup reads no file).
    auto other = std::async(std::launch::async, [&] { return self->findEnabledGameKey("x", ""); });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(path, "C:\\Game.exe");
    return std::string("data:image/png;base64,AAAA");
  };
  GameAssociationService s(d);
  self = &s;
  ASSERT_FALSE(s.startup(f.events));
  Save(s, "g", {FilePath("other", "C:\\Missing.exe"), FilePath("configured:primary", "C:\\Game.exe")});
  EXPECT_EQ(s.GetAssociations("g")->InstalledIconDataURL, "data:image/png;base64,AAAA");
  testing::ReadFile(f.dir.path() / "Game.exe");  // a read changes nothing the key holds
  EXPECT_EQ(s.GetAssociations("g")->InstalledIconDataURL, "data:image/png;base64,AAAA");
  const int afterReads = extracted;
  EXPECT_EQ(afterReads, 1);
  testing::WriteFile(f.dir.path() / "Game.exe", "MZ rewritten");
  EXPECT_FALSE(s.GetAssociations("g")->InstalledIconDataURL.empty());
  EXPECT_EQ(extracted, afterReads + 1);
}

TEST(AssociationProjectionTest, AnOversizedOrForeignIconIsRefusedAndNotRetried) {
  AssociationFixture f;
  testing::WriteFile(f.dir.path() / "a.exe", "MZ");
  auto drives = std::make_shared<platform::DriveMap>();
  drives->set('c', f.dir.path());
  GameAssociationDeps d = f.deps();
  d.drives = drives;
  int extracted = 0;
  d.extractIcon = [&](const std::string&) -> base::Result<std::string> {
    ++extracted;
    return "data:image/png;base64," + std::string(524289 - 22, 'A');
  };
  GameAssociationService s(d);
  ASSERT_FALSE(s.startup(f.events));
  Save(s, "g", {FilePath("1", "C:\\a.exe")});
  EXPECT_TRUE(s.GetAssociations("g")->InstalledIconDataURL.empty());
  EXPECT_TRUE(s.GetAssociations("g")->InstalledIconDataURL.empty());
  EXPECT_EQ(extracted, 1);
}

}  // namespace
}  // namespace ombrel::app
