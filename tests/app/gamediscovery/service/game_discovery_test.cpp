#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <thread>

#include "app/gameassociations/association_test_support.h"
#include "app/gameassociations/game_association_service.h"
#include "discovery_test_support.h"

namespace ombrel::app {
namespace {

using namespace discovery_test;

std::set<std::string> FoundGames(const GameDiscoverySnapshot& s) {
  std::set<std::string> out;
  for (const auto& i : s.Installations) out.insert(i.GameID);
  return out;
}

// A Steam root with two libraries, each with a Proton prefix, and Wine prefixes (~/.wine and
// a Linux launcher's) with Epic manifests.
TEST(GameDiscoveryTest, FindsExactlyTheInstalledGamesOfAFixtureHome) {
  Home h;
  const fs::path steam = h.home / ".local/share/Steam";
  const fs::path lib2 = h.home / "lib2";
  fs::create_directories(h.home / ".steam");
  fs::create_directory_symlink(steam, h.home / ".steam/steam");
  Write(steam / "steamapps/libraryfolders.vdf", R"("libraryfolders"
{
  "0" { "path" ")" + steam.string() + R"(" "apps" { "100" "123456" } }
  "1" { "path" ")" + lib2.string() + R"(" "apps" { "200" "999" } }
})");
  Write(steam / "steamapps/appmanifest_100.acf", R"("AppState" { "appid" "100" "name" "Alpha" "installdir" "Alpha" })");
  Write(steam / "steamapps/common/Alpha/alpha.exe");
  // The hostile manifest points out of "common"; the file there must not be found.
  Write(lib2 / "steamapps/appmanifest_200.acf", R"("AppState" { "name" "Beta" "installdir" ".." })");
  Write(lib2 / "steamapps/beta.exe");
  // A Proton prefix whose registry lists an installed game.
  const fs::path pfx = steam / "steamapps/compatdata/300/pfx";
  fs::create_directories(pfx / "dosdevices");
  fs::create_directory_symlink("../drive_c", pfx / "dosdevices/c:");
  Write(pfx / "drive_c/Games/Gamma/gamma.exe");
  Write(pfx / "system.reg", "WINE REGISTRY Version 2\n\n"
                            "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Gamma] 1\n"
                            "\"DisplayName\"=\"Gamma Deluxe Edition\"\n"
                            "\"InstallLocation\"=\"C:\\\\Games\\\\Gamma\"\n");
  // A Wine prefix with the Epic launcher's manifest.
  const fs::path wine = h.home / ".wine";
  fs::create_directories(wine / "dosdevices");
  fs::create_directory_symlink("../drive_c", wine / "dosdevices/c:");
  Write(wine / "drive_c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/D1.ITEM",
        R"({"DisplayName":"Delta","installlocation":"C:\\Games\\Delta","LaunchExecutable":"delta.exe"})");
  Write(wine / "drive_c/Games/Delta/delta.exe");
  Write(wine / "system.reg", "WINE REGISTRY Version 2\n[Software\\\\Valve\\\\Steam]\n\"InstallPath\"=\"C:\\\\Steam\"\n");
  // A Proton prefix kept in the second library, and a Heroic prefix (grouped by Wine build)
  // with the Epic launcher's manifest.
  const fs::path pfx2 = lib2 / "steamapps/compatdata/400/pfx";
  Write(pfx2 / "drive_c/Games/Zeta/zeta.exe");
  Write(pfx2 / "system.reg", "WINE REGISTRY Version 2\n\n"
                             "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Zeta] 1\n"
                             "\"DisplayName\"=\"Zeta\"\n"
                             "\"InstallLocation\"=\"C:\\\\Games\\\\Zeta\"\n");
  const fs::path heroic = h.home / "Games/Heroic/Prefixes/default/Eta";
  Write(heroic / "drive_c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/E1.item",
        R"({"DisplayName":"Eta","InstallLocation":"C:\\Games\\Eta","LaunchExecutable":"eta.exe"})");
  Write(heroic / "drive_c/Games/Eta/eta.exe");

  GameConfig alpha = Game("alpha", "Alpha", {"alpha.exe"});
  alpha.Recognition.SteamAppID = "100";
  GameConfig beta = Game("beta", "Beta", {"beta.exe"});
  beta.Recognition.SteamAppID = "200";
  auto s = h.service({alpha, beta, Game("gamma", "Gamma", {"gamma.exe"}), Game("delta", "Delta", {"delta.exe"}),
                      Game("epsilon", "Epsilon", {"epsilon.exe"}), Game("zeta", "Zeta", {"zeta.exe"}),
                      Game("eta", "Eta", {"eta.exe"})});
  const GameDiscoverySnapshot snap = s->Rescan();

  EXPECT_EQ(snap.Status, "complete");
  EXPECT_EQ(FoundGames(snap), (std::set<std::string>{"alpha", "delta", "eta", "gamma", "zeta"}));
  for (const auto& i : snap.Installations) {
    if (i.GameID == "alpha") {
      EXPECT_EQ(i.ExecutablePath, (steam / "steamapps/common/Alpha/alpha.exe").string());
      EXPECT_EQ(i.SourceKind, "steam");
    }
    if (i.GameID == "gamma") {
      EXPECT_EQ(i.InstallPath, (pfx / "drive_c/Games/Gamma").string());
    }
    if (i.GameID == "delta" || i.GameID == "eta") {
      EXPECT_EQ(i.SourceKind, "epic");
    }
    if (i.GameID == "zeta") {
      EXPECT_EQ(i.ExecutablePath, (pfx2 / "drive_c/Games/Zeta/zeta.exe").string());
    }
  }
  // Both libraries (the root once, though reached through the link too) are sources; the app
  // numbers and sizes of the list are not.
  ASSERT_TRUE(SourceAt(snap, "steam", steam));
  EXPECT_EQ(SourceAt(snap, "steam", steam)->Status, "available");
  ASSERT_TRUE(SourceAt(snap, "steam", lib2));
  int steamSources = 0;
  for (const auto& src : snap.Sources) steamSources += src.Kind == "steam" && src.Status == "available";
  EXPECT_EQ(steamSources, 2);
  EXPECT_FALSE(SourceAt(snap, "steam", "123456"));
  EXPECT_EQ(snap.ScannedAt.back(), 'Z');
}

// What a scan finds becomes the account's detected entries; when the account changes during
// the scan, nothing found for the previous one is kept or shown.
TEST(GameDiscoveryTest, FindsGoToTheAssociationsUnlessTheAccountChangedMeanwhile) {
  Home h;
  associations_test::AssociationFixture f;
  auto associations = std::make_shared<GameAssociationService>(f.deps());
  ASSERT_FALSE(associations->startup(f.events));
  const fs::path root = h.home / "Games";
  Write(root / "Alpha/alpha.exe");
  ASSERT_TRUE(h.settings->AddGameScanRoot(root.string()));
  auto s = h.service({});
  s->setAssociationService(associations);
  bool signIn = false;
  s->setConfigProvider([&] {
    if (signIn) f.account->SignIn("user-1", "pilot@example.com");  // after the scan captured the account
    return std::vector<GameConfig>{Game("alpha", "Alpha", {"alpha.exe"})};
  });
  auto snap = s->Rescan();
  EXPECT_EQ(snap.Error, "");
  ASSERT_EQ(FoundGames(snap), (std::set<std::string>{"alpha"}));
  auto st = associations->GetAssociations("alpha");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->Executables.size(), 1u);
  EXPECT_EQ(st->Executables[0].Source, "detected");

  signIn = true;
  snap = s->Rescan();
  EXPECT_EQ(snap.Status, "complete");
  EXPECT_EQ(snap.Error, "game association authority changed");
  EXPECT_TRUE(snap.Installations.empty());
  EXPECT_TRUE(snap.Sources.empty());
}

TEST(GameDiscoveryTest, StatusBeforeAnyScanIsIdleWithNullSources) {
  Home h;
  auto s = h.service({});
  const auto j = nlohmann::json::parse(EncodeGameDiscoverySnapshot(s->GetStatus()));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"status":"idle","installations":[],"sources":null})"));
  auto browse = s->BrowseForGameLocation();
  ASSERT_FALSE(browse);
  EXPECT_EQ(browse.error().Message(), "game discovery service not started");
}

TEST(GameDiscoveryTest, AddedLocationsAreWalkedFiveLevelsDeep) {
  Home h;
  const fs::path root = h.home / "Games";
  Write(root / "1/2/3/4/Five/five.exe");      // the folder holding it is at depth 5
  Write(root / "1/2/3/4/5/Six/six.exe");      // depth 6
  auto s = h.service({Game("five", "Five", {"five.exe"}), Game("six", "Six", {"six.exe"})});
  auto [snap, err] = s->AddGameLocation(root.string());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(FoundGames(snap), (std::set<std::string>{"five"}));
  const GameDiscoverySource* src = SourceAt(snap, "manual", root);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->Status, "available");  // reaching the depth limit is no failure
  EXPECT_TRUE(src->Removable);

  // A location that the settings refuse changes nothing and runs no scan.
  auto [same, bad] = s->AddGameLocation("relative/folder");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message(), "game location must be an absolute folder or drive");
  EXPECT_EQ(same.ScannedAt, snap.ScannedAt);
}

TEST(GameDiscoveryTest, AnUnreadableSubFolderLeavesTheLocationIncompleteButKeepsItsFinds) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  Home h;
  const fs::path root = h.home / "Games";
  Write(root / "Alpha/alpha.exe");
  fs::create_directories(root / "Locked/inner");
  fs::permissions(root / "Locked", fs::perms::none);
  auto s = h.service({Game("alpha", "Alpha", {"alpha.exe"})});
  auto [snap, err] = s->AddGameLocation(root.string());
  fs::permissions(root / "Locked", fs::perms::owner_all);
  ASSERT_FALSE(err);
  EXPECT_EQ(FoundGames(snap), (std::set<std::string>{"alpha"}));
  ASSERT_TRUE(SourceAt(snap, "manual", root));
  EXPECT_EQ(SourceAt(snap, "manual", root)->Status, "unavailable");
  EXPECT_EQ(SourceAt(snap, "manual", root)->Detail, "The location could not be read completely");
}

// The location's status table: missing, a file, an unexpanded reference.
TEST(GameDiscoveryTest, PlacesThatCannotBeUsedGetAStatusAndTheScanGoesOn) {
  Home h;
  Write(h.home / "afile");
  GameConfig g = Game("g", "G", {"g.exe"});
  g.InstallPaths = {"%UNSET_VARIABLE%\\Games\\G", (h.home / "afile").string(), (h.home / "missing").string()};
  auto s = h.service({g});
  const auto snap = s->Rescan();
  std::map<std::string, std::pair<std::string, std::string>> shipped;
  for (const auto& src : snap.Sources) {
    if (src.Kind == "shipped") shipped[src.Path] = {src.Status, src.Detail};
  }
  ASSERT_EQ(shipped.size(), 3u);
  EXPECT_EQ(shipped[(h.home / "afile").string()], (std::pair<std::string, std::string>{"invalid", "Location is not a folder"}));
  EXPECT_EQ(shipped[(h.home / "missing").string()], (std::pair<std::string, std::string>{"not_found", "Location was not found"}));
  int unresolved = 0;
  for (const auto& [path, st] : shipped) unresolved += st == std::pair<std::string, std::string>{"invalid", "Location could not be resolved"};
  EXPECT_EQ(unresolved, 1);
  // No prefix has registry files here.
  bool registryUnavailable = false;
  for (const auto& src : snap.Sources) registryUnavailable |= src.ID == "registry-unavailable";
  EXPECT_TRUE(registryUnavailable);
}

// The folder is literal text: "[" or "*" in a folder's name takes no part in the pattern.
TEST(GameDiscoveryTest, PatternsMatchInsideFoldersWhoseNamesLookLikePatterns) {
  Home h;
  const fs::path root = h.home / "Games [2024] *";
  Write(root / "Glob/glob-64.exe");
  Write(root / "Glob/glob-32.exe");
  auto s = h.service({Game("glob", "Glob", {"glob-*.exe"})});
  auto [snap, err] = s->AddGameLocation(root.string());
  ASSERT_FALSE(err);
  ASSERT_EQ(FoundGames(snap), (std::set<std::string>{"glob"}));
  EXPECT_EQ(snap.Installations[0].ExecutablePath, (root / "Glob/glob-32.exe").string());  // first in byte order
}

// Windows programs are found whatever the case of their names, by name or by pattern.
TEST(GameDiscoveryTest, ExecutableNamesMatchWithoutCase) {
  Home h;
  const fs::path root = h.home / "Games";
  Write(root / "Case/casegame.EXE");
  Write(root / "Star/BIN/STARGAME-64.EXE");
  auto s = h.service({Game("case", "Case", {"CaseGame.exe"}), Game("star", "Star", {"bin/StarGame-*.exe"})});
  auto [snap, err] = s->AddGameLocation(root.string());
  ASSERT_FALSE(err);
  ASSERT_EQ(FoundGames(snap), (std::set<std::string>{"case", "star"}));
  for (const auto& i : snap.Installations) {
    EXPECT_EQ(i.ExecutablePath, (i.GameID == "case" ? root / "Case/casegame.EXE" : root / "Star/BIN/STARGAME-64.EXE").string());
  }
}

// A folder whose name is not UTF-8 cannot be stored as it is: its game is not taken, rather
// than kept under a name that is not the folder's.
TEST(GameDiscoveryTest, AFolderNameThatIsNotUtf8IsLeftOut) {
  Home h;
  const fs::path root = h.home / "Games";
  Write(root / "bad\xffname/bad.exe");
  Write(root / "Good/good.exe");
  auto s = h.service({Game("bad", "Bad", {"bad.exe"}), Game("good", "Good", {"good.exe"})});
  auto [snap, err] = s->AddGameLocation(root.string());
  ASSERT_FALSE(err);
  EXPECT_EQ(FoundGames(snap), (std::set<std::string>{"good"}));
}

TEST(GameDiscoveryTest, ABlankAliasMatchesNoDisplayName) {
  Home h;
  GameConfig g = Game("g", "Game", {"g.exe"});
  g.Recognition.DisplayNames = {"  ", "Star Game"};
  auto s = h.service({g});
  (void)s->Rescan();  // the scan's list is the service's
  EXPECT_TRUE(s->matchingDisplayNameConfigs("Unrelated Program").empty());
  EXPECT_EQ(s->matchingDisplayNameConfigs("STAR GAME Deluxe").size(), 1u);
}

// An emitter that blocks the first scan until the test lets it go.
class GatedEvents final : public EventEmitter {
 public:
  void Emit(std::string_view, std::string_view) override {
    std::unique_lock lk(mu);
    ++events;
    if (events == 1) cv.wait(lk, [&] { return open; });
  }
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  int events = 0;
  bool open = false;
};

TEST(GameDiscoveryTest, TwoAddedLocationsDuringAScanCauseExactlyOneMorePass) {
  Home h;
  auto events = std::make_shared<GatedEvents>();
  int passes = 0;
  auto s = h.service({});
  s->setConfigProvider([&] {
    ++passes;
    return std::vector<GameConfig>{};
  });
  s->startup(events);  // the first scan waits in its "scanning" event
  for (;;) {
    if (s->GetStatus().Status == "scanning") break;
    std::this_thread::yield();
  }
  GameDiscoverySnapshot a, b;
  std::thread t1([&] { a = s->AddGameLocation((h.home / "A").string()).first; });
  std::thread t2([&] { b = s->AddGameLocation((h.home / "B").string()).first; });
  // Both are waiting once both roots are saved.
  while (h.settings->GetSettings().GameDiscovery.ScanRoots.size() < 2) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  events->Open();
  t1.join();
  t2.join();
  s->join();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(a.ScannedAt, b.ScannedAt);
  int manual = 0;
  for (const auto& src : a.Sources) manual += src.Kind == "manual";
  EXPECT_EQ(manual, 2);  // the pass after both additions
}

TEST(GameDiscoveryTest, CommunityTitlesNeedOneUnambiguousExecutable) {
  Home h;
  const fs::path root = h.home / "Games";
  // The folder named by the title holds the game and its uninstaller: no inferred program.
  Write(root / "Some Title/game.exe");
  Write(root / "Some Title/unins000.exe");
  // Another title whose folder holds one program a few levels down.
  Write(root / "Other Title/bin/x64/other.exe");
  auto s = h.service({Community("community-1", "Some Title"), Community("community-2", "other   title")});
  auto [snap, err] = s->AddGameLocation(root.string());
  ASSERT_FALSE(err);
  ASSERT_EQ(FoundGames(snap), (std::set<std::string>{"community-2"}));
  EXPECT_EQ(snap.Installations[0].ExecutablePath, (root / "Other Title/bin/x64/other.exe").string());
}

TEST(GameDiscoveryTest, DisagreeingCommunityCandidatesAdmitNeither) {
  Home h;
  const fs::path steam = h.home / ".local/share/Steam";
  const fs::path lib2 = h.home / "lib2";
  Write(steam / "steamapps/libraryfolders.vdf", R"("libraryfolders" { "1" { "path" ")" + lib2.string() + R"(" } })");
  Write(steam / "steamapps/appmanifest_1.acf", R"("AppState" { "name" "Shared Title" "installdir" "One" })");
  Write(steam / "steamapps/common/One/one.exe");
  Write(lib2 / "steamapps/appmanifest_2.acf", R"("AppState" { "name" "Shared Title" "installdir" "Two" })");
  Write(lib2 / "steamapps/common/Two/two.exe");
  auto s = h.service({Community("community-1", "Shared Title")});
  EXPECT_TRUE(s->Rescan().Installations.empty());
  // With one of them gone the other is admitted.
  fs::remove_all(lib2 / "steamapps/common/Two");
  const auto snap = s->Rescan();
  ASSERT_EQ(FoundGames(snap), (std::set<std::string>{"community-1"}));
  EXPECT_EQ(snap.Installations[0].SourceKind, "steam");
}

// Steam installed while the program runs: its two folders (~/.steam/steam links to the other)
// are one root at the next scan.
TEST(GameDiscoveryTest, ASteamInstalledAfterTheStartIsOneRoot) {
  Home h;
  auto s = h.service({});
  auto steamRoots = [](const GameDiscoverySnapshot& snap) {
    std::vector<std::string> out;
    for (const auto& src : snap.Sources) {
      if (src.Kind == "steam" && src.Status == "available") out.push_back(src.Path);
    }
    return out;
  };
  EXPECT_TRUE(steamRoots(s->Rescan()).empty());
  const fs::path steam = h.home / ".local/share/Steam";
  fs::create_directories(steam / "steamapps");
  fs::create_directories(h.home / ".steam");
  fs::create_directory_symlink(steam, h.home / ".steam/steam");
  EXPECT_EQ(steamRoots(s->Rescan()), (std::vector<std::string>{steam.string()}));
}

// A service stopped during a scan (the program quitting) looks at no further place.
TEST(GameDiscoveryTest, AStoppedScanLooksNoFurther) {
  Home h;
  Write(h.home / "Games/Alpha/alpha.exe");
  GameConfig alpha = Game("alpha", "Alpha", {"alpha.exe"});
  alpha.InstallPaths = {(h.home / "Games/Alpha").string()};
  auto s = h.service({alpha});
  EXPECT_EQ(FoundGames(s->Rescan()), (std::set<std::string>{"alpha"}));
  s->setConfigProvider([&] {
    s->stop();
    return std::vector<GameConfig>{alpha};
  });
  const GameDiscoverySnapshot stopped = s->Rescan();
  EXPECT_TRUE(stopped.Installations.empty());
  EXPECT_TRUE(stopped.Sources.empty());
}

}  // namespace
}  // namespace ombrel::app
