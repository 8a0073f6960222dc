#include <gtest/gtest.h>

#include <algorithm>

#include "app/gamediscovery/discovery_paths.h"
#include "app/gamediscovery/launcher_files.h"
#include "base/concurrency/context.h"
#include "app/gamediscovery/wine_registry.h"

namespace ombrel::app {
namespace {

TEST(DiscoveryPathsTest, OnePlaceWrittenTwoWaysHasOneSourceIdentity) {
  EXPECT_EQ(gameDiscoverySourceID("manual", "C:\\Games\\"), "manual-c8fc8b2f");
  EXPECT_EQ(gameDiscoverySourceID("manual", "c:/games"), "manual-c8fc8b2f");
  EXPECT_EQ(gameDiscoveryPathKey("C:\\"), "c:");
  EXPECT_EQ(gameDiscoveryPathKey(""), ".");
  EXPECT_EQ(gameDiscoveryPathKey("/home/a/Games/"), "\\home\\a\\games");
  EXPECT_EQ(dedupeGameDiscoveryPaths({" C:/Games ", "c:\\games\\", "", "/opt/x/"}),
            (std::vector<std::string>{"C:\\Games", "/opt/x"}));
}

TEST(DiscoveryPathsTest, Expansion) {
  DiscoveryEnv env = [](std::string_view name) -> std::string {
    if (name == "PF") return "C:\\Program Files";
    if (name == "SELF") return "%SELF%x";
    return "";
  };
  EXPECT_EQ(expandGameDiscoveryPath("%PF%\\Game", env), "C:\\Program Files\\Game");
  EXPECT_EQ(expandGameDiscoveryPath("${PF}/Game", env), "C:\\Program Files\\Game");
  EXPECT_EQ(expandGameDiscoveryPath("%UNSET%\\Game", env), "%UNSET%\\Game");
  // A value that refers to itself ends.
  EXPECT_NE(expandGameDiscoveryPath("%SELF%", env).find("SELF"), std::string::npos);
}

TEST(DiscoveryPathsTest, Titles) {
  EXPECT_TRUE(sameDiscoveryTitle("  Star   Game ", "star game"));
  EXPECT_FALSE(sameDiscoveryTitle("", ""));
  EXPECT_FALSE(sameDiscoveryTitle("Star Game", "Star Game 2"));
}

TEST(SteamFilesTest, LibraryListTakesOnlyPathValuesOfTheTree) {
  const std::string vdf = R"("libraryfolders"
{
  "contentstatsid" "123"
  "0" { "path" "/home/u/.local/share/Steam" "apps" { "228980" "1234567" } }
  "1" { "PATH" "D:\\SteamLibrary" // a comment
        "apps" { "440" "987" } }
  "2" { "path" "/home/u/.local/share/Steam/" }
})";
  EXPECT_EQ(parseSteamLibraryFolders(vdf),
            (std::vector<std::string>{"/home/u/.local/share/Steam", "D:\\SteamLibrary"}));
  // A broken file keeps what came before the break.
  EXPECT_EQ(parseSteamLibraryFolders(R"("a" { "path" "/x" } } "path")"), (std::vector<std::string>{"/x"}));
  EXPECT_TRUE(parseSteamLibraryFolders("").empty());
}

TEST(SteamFilesTest, ManifestPairs) {
  const std::string acf = R"("AppState" { "appid" "1" "Name" "A Game" "installdir" "A\\Game" })";
  EXPECT_EQ(parseSteamInstallDir(acf), "A\\Game");
  auto pairs = steamManifestPairs(acf);
  EXPECT_EQ(pairs.names, (std::vector<std::string>{"A Game"}));
  EXPECT_EQ(steamManifestPairs(R"("name" "a" "name" "b" "name" "c")").names.size(), 2u);
  EXPECT_EQ(parseSteamInstallDir("nothing"), "");
}

TEST(EpicManifestTest, KeysExactlyOrWithoutCase) {
  auto m = decodeEpicManifest(R"({"displayname":"Late","DisplayName":"Exact","INSTALLLOCATION":"C:\\G","x":1})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->DisplayName, "Exact");
  EXPECT_EQ(m->InstallLocation, "C:\\G");
  EXPECT_EQ(m->LaunchExecutable, "");
  EXPECT_FALSE(decodeEpicManifest("[1]"));
  EXPECT_FALSE(decodeEpicManifest(R"({"DisplayName":3})"));
}

TEST(WineRegistryTest, StringValuesAndSubKeys) {
  const auto hive = WineRegistryHive::Parse(
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Game One] 1700000000\n"
      "#time=1d9\n"
      "\"DisplayName\"=\"Game \\\"One\\\"\"\n"
      "\"InstallLocation\"=str(2):\"C:\\\\Games\\\\One\\\\\"\n"
      "\"Size\"=dword:00000010\n\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Two\\\\Deeper]\n"
      "\"x\"=\"\\x00e9t\\x00e9\"\n"
      "[broken\n\"lost\"=\"value\"\n");
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  EXPECT_EQ(hive.subKeys(uninstall), (std::vector<std::string>{"Game One", "Two"}));
  EXPECT_EQ(hive.stringValue(uninstall + "\\game one", "displayname"), "Game \"One\"");
  EXPECT_EQ(hive.stringValue(uninstall + "\\Game One", "InstallLocation"), "C:\\Games\\One\\");
  EXPECT_EQ(hive.stringValue(uninstall + "\\Game One", "Size"), "");
  EXPECT_EQ(hive.stringValue(uninstall + "\\Two\\Deeper", "x"), "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(hive.hasValue("broken", "lost"));
}

TEST(RSILauncherTest, LibraryFoldersAndRoots) {
  const auto libs = parseRSILauncherLibraryPaths(
      R"({"library_folder":"D:\\Games\\RSI","other":"C:\\x","nested":{"installPath":"E:\\SC"}})");
  EXPECT_EQ(libs, (std::vector<std::string>{"D:\\Games\\RSI", "E:\\SC"}));
  EXPECT_EQ(parseRSILauncherLibraryPaths("[info] Library folder: \"F:\\\\Games\"\n"),
            (std::vector<std::string>{"F:\\Games"}));
  EXPECT_EQ(starCitizenRootsFromRSILibrary("C:\\Games\\StarCitizen\\LIVE"), (std::vector<std::string>{"C:\\Games\\StarCitizen"}));
  EXPECT_EQ(starCitizenRootsFromRSILibrary("D:\\Games\\RSI"), (std::vector<std::string>{"D:\\Games\\RSI\\StarCitizen"}));
  EXPECT_EQ(starCitizenRootsFromRSILibrary("D:\\Other\\PTU"), (std::vector<std::string>{"D:\\Other\\PTU\\StarCitizen"}));
  EXPECT_TRUE(starCitizenRootsFromRSILibrary("  ").empty());

  // A settings file nested 50,000 deep is no JSON the reader walks; its labelled lines still
  // count.
  const std::string deep = R"({"installPath":"E:\\SC","x":)" + std::string(50000, '[') +
                           std::string(50000, ']') + "}";
  EXPECT_EQ(parseRSILauncherLibraryPaths(deep), (std::vector<std::string>{}));
  EXPECT_EQ(parseRSILauncherLibraryPaths("library folder: \"F:\\\\Games\"\n" + deep),
            (std::vector<std::string>{"F:\\Games"}));
}

// Asked for the first few folders of a file that names more: the first ones of the whole
// list, the pass order and repeats as the whole reading has them, and said to be cut.
TEST(RSILauncherTest, AskedForFewerFoldersTheFirstOnesAreKeptAndTheCutSaid) {
  const std::string text = R"({"libraryFolder":"D:\A"})"
                           "\nlibrary folder: \"d:\\\\a\"\ninstall path: \"E:\\\\B\"\n"
                           "starcitizen C:\\x\\1, C:\\x\\2, C:\\X\\1, C:\\x\\3\n";
  const std::vector<std::string> all = parseRSILauncherLibraryPaths(text);
  ASSERT_EQ(all.size(), 5u);
  for (size_t limit = 0; limit <= all.size() + 1; ++limit) {
    const LauncherFolders some = parseRSILauncherLibraryPaths(text, base::Context::Background(), limit);
    const size_t n = std::min(limit, all.size());
    EXPECT_EQ(some.folders, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(n))) << limit;
    EXPECT_EQ(some.cut, limit < all.size()) << limit;
  }
  const LauncherFolders steam = parseSteamLibraryFolders(R"("l" { "0" { "path" "/a" } "1" { "path" "/b" } })", 1);
  EXPECT_EQ(steam.folders, (std::vector<std::string>{"/a"}));
  EXPECT_TRUE(steam.cut);
  EXPECT_FALSE(parseSteamLibraryFolders(R"("l" { "0" { "path" "/a" } })", 1).cut);
}

}  // namespace
}  // namespace ombrel::app
