// Recognising a profile's game among windows and processes.
#include <gtest/gtest.h>

#include "app/shell/gamedetection/executable_match.h"

namespace ombrel::app {
namespace {

TEST(ExecutableMatchTest, Names) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"  Game.EXE ", "game.exe", true},   {"game", "GAME.exe", true},
      {"game.exe", "game.bin", false},     {"game.exe", "game.exe.bak", false},
      {"", "", false},                     {"C:\\Games\\GAME.EXE", "game", true},
      {".exe", ".exe", true},              {".exe", "x", false},
      {"/opt/game/game.x86_64", "game", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executableNameMatches(c.a, c.b), c.match) << c.a << " vs " << c.b;
  }
}

TEST(ExecutableMatchTest, Paths) {
  EXPECT_TRUE(executablePathMatches("C:/Games/Foo/../Bar/game.exe", "c:\\games\\bar\\GAME.exe"));
  EXPECT_TRUE(executablePathMatches("games\\a.exe", "games/a.exe"));
  EXPECT_FALSE(executablePathMatches("games\\a.exe", "C:\\games\\a.exe"));
  EXPECT_FALSE(executablePathMatches("", ""));
}

TEST(ExecutableMatchTest, Windows) {
  engine::WindowInfo w{"game.exe", "Star Trader - MAIN WINDOW", "C:\\G\\game.exe"};
  EXPECT_TRUE(matchesExecutable(&w, " main window ", "", "window_title"));
  EXPECT_TRUE(matchesExecutable(&w, "GAME", "", "process_name"));
  EXPECT_TRUE(matchesExecutable(&w, "", "c:/g/GAME.exe", "file_path"));
  EXPECT_FALSE(matchesExecutable(&w, "  ", "", "window_title"));
  EXPECT_FALSE(matchesExecutable(&w, "game", "", "something"));
  EXPECT_FALSE(matchesExecutable(nullptr, "game", "", "process_name"));
}

TEST(ExecutableMatchTest, IdentityKeysAndNewProcesses) {
  EXPECT_EQ(processIdentityKeys("a.exe", 1, "C:\\X\\a.exe"),
            (std::vector<std::string>{"path:c:\\x\\a.exe", "name:a.exe"}));
  auto previous = runningProcessKeys({{"a.exe", 2, "D:\\other\\a.exe"}});
  EXPECT_FALSE(isNewProcessIdentity("a.exe", 1, "C:\\X\\a.exe", previous));
  EXPECT_TRUE(isNewProcessIdentity("b.exe", 3, "", previous));
  EXPECT_FALSE(isNewProcessIdentity("", 4, "", previous));
}

TEST(ExecutableMatchTest, ForeignFirstPartyExecutablesNeverSwitchAProfileOn) {
  std::vector<FirstPartyGame> games = {{"game-a", {"a.exe"}}, {"game-b", {"b.exe", "launcher.exe"}}};
  ProfileLinks profileA{"pa", "game-a",
                        {{"b.exe", "", "process_name"}, {"a.exe", "", "process_name"}}};
  EXPECT_FALSE(matchesProcessProfile(games, "b.exe", 1, "", profileA));
  EXPECT_TRUE(matchesProcessProfile(games, "a.exe", 1, "", profileA));
  ProfileLinks custom{"pc", "custom", {{"b.exe", "", "process_name"}}};
  EXPECT_TRUE(matchesProcessProfile(games, "b.exe", 1, "", custom));
  ProfileLinks local{"pl", "local-x", {{"", "C:\\b\\b.exe", "file_path"}}};
  EXPECT_TRUE(matchesProcessProfile(games, "b.exe", 1, "c:/b/b.exe", local));
  EXPECT_EQ(findNewProcessProfile(games, {{"b.exe", 9, ""}}, {}, {profileA, custom}), "pc");
  EXPECT_EQ(findNewProcessProfile(games, {{"b.exe", 9, ""}}, {"name:b.exe"}, {custom}), "");
}

}  // namespace
}  // namespace ombrel::app
