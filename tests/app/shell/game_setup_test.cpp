// Game setup for detected games: profiles made for a game (reused or new), the installed games
// still without one, the executable dialog and process list, and the conversion of a catch-all
// profile without holding the transition lock into the runtime refresh.
#include <gtest/gtest.h>

#include <filesystem>

#include "../gameassociations/association_test_support.h"
#include "../gamelibrary/game_library_fixture.h"
#include "app/gameassociations/game_association_service.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "app_profile_fixture.h"

namespace ombrel::app {
namespace {

using shell_test::AppProfileFixture;

class GameSetupTest : public GameLibraryTest {
 protected:
  void SetUp() override {
    GameLibraryTest::SetUp();
    f = Make();
  }
  // Over the game catalogue, with more parts when given.
  static std::unique_ptr<AppProfileFixture> Make(const AppProfileFixture::MoreParts& more = {}, bool catalogue = true) {
    return std::make_unique<AppProfileFixture>(
        R"({"id":"c","name":"Mine","game":"My Game","gameId":"custom","gameAssociationId":"custom:c"})",
        [&](AppParts& p) {
          if (catalogue) p.gameCatalogue = std::make_shared<GameConfigService>(nullptr);
          if (more) more(p);
        });
  }
  std::unique_ptr<AppProfileFixture> f;
};

TEST_F(GameSetupTest, AProfileForAGameIsReusedUnlessANamedOneIsAskedFor) {
  auto first = f->app.CreateProfileForGame("ship");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Name, "Space Ship Profile");
  EXPECT_EQ(first->GameID, "ship");
  EXPECT_EQ(first->AutoSwitchMode, "process_start");
  EXPECT_EQ(static_cast<const std::vector<std::string>&>(first->AlwaysConfirmActions), std::vector<std::string>{"gear"});
  auto again = f->app.CreateProfileForGame("ship");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ID, first->ID);

  // A name of blanks names the profile after the game; a named one is always new.
  auto named = f->app.CreateProfileForGameNamed("ship", "  \t ");
  ASSERT_TRUE(named);
  EXPECT_NE(named->ID, first->ID);
  EXPECT_EQ(named->Name, "Space Ship Profile");
  EXPECT_EQ(f->app.CreateProfileForGameNamed("ship", " Night run ")->Name, "Night run");

  EXPECT_EQ(f->app.CreateProfileForGame("nope").error().Message(), "game config not found: unknown game: nope");
  EXPECT_EQ(Make({}, false)->app.CreateProfileForGame("ship").error().Message(), "services not initialized");
}

TEST_F(GameSetupTest, InstalledGamesWithoutAProfileAreListedOnceInScanOrder) {
  EXPECT_FALSE(f->app.DetectInstalledGames().has_value());  // no discovery
  f = Make([](AppParts& p) {
    p.scanInstalledGames = [] { return base::Result<std::vector<std::string>>({"unknown", "ship", "ship"}); };
  });
  auto listed = f->app.DetectInstalledGames();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].ID, "ship");
  EXPECT_TRUE(f->app.HasGamesWithoutProfiles());

  ASSERT_TRUE(f->app.CreateProfileForGame("ship"));
  EXPECT_TRUE(f->app.DetectInstalledGames()->empty());
  EXPECT_FALSE(f->app.HasGamesWithoutProfiles());
}

TEST_F(GameSetupTest, TheExecutableDialogAndTheProcessListNeedTheirFacilities) {
  App bare;
  EXPECT_EQ(bare.BrowseForExecutable().error().Message(), "app not started");
  EXPECT_EQ(bare.ListRunningProcesses().error().Message(), "window detector not available");

  f->ctx.dialogAnswer = "/games/ship/Ship.exe";
  EXPECT_EQ(*f->app.BrowseForExecutable(), "/games/ship/Ship.exe");
  ASSERT_EQ(f->ctx.dialogs.size(), 1u);
  const platform::FileDialogOptions& o = f->ctx.dialogs[0];
  EXPECT_EQ(o.title, "Select Executable");
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].display_name, "Programs");
  EXPECT_EQ(o.filters[1].display_name, "All files");

  // What each filter lets the player pick: Windows games whatever the case of their name,
  // native games without an extension, and under "All files" any file.
  testing::TempDir dir;
  const auto native = dir.path() / "game", exe = dir.path() / "SHIP.EXE", notes = dir.path() / "notes";
  for (const auto& p : {native, exe, notes}) testing::WriteFile(p, "x");
  std::filesystem::permissions(native, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  const struct {
    std::filesystem::path path;
    bool programs, all;
  } cases[] = {{native, true, true}, {exe, true, true}, {notes, false, true}, {dir.path(), false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FileDialogFilterAccepts(o.filters[0], c.path.string()), c.programs) << c.path;
    EXPECT_EQ(platform::FileDialogFilterAccepts(o.filters[1], c.path.string()), c.all) << c.path;
  }
}

// The runtime refresh after a conversion re-applies running profiles, which takes the
// transition lock: it must already be free by then.
TEST_F(GameSetupTest, AConversionRefreshesTheRuntimeWithTheTransitionLockReleased) {
  associations_test::AssociationFixture a;
  auto definitions = std::make_shared<GameDefinitionService>(defaults, a.dir.path() / "game-definitions");
  ASSERT_FALSE(definitions->startup(a.events));
  std::shared_ptr<GameAssociationService> associations;
  f = Make([&](AppParts& p) {
    GameAssociationDeps d = a.deps();
    d.profiles = p.profileService;
    associations = std::make_shared<GameAssociationService>(d);
    p.gameDefinitionService = definitions;
    p.gameAssociationService = associations;
  });
  ASSERT_FALSE(associations->startup(a.events));
  int refreshes = 0;
  bool lockFree = false;
  definitions->setChangeHandler([&](const std::string&) {
    ++refreshes;
    lockFree = f->app.profileTransitionMutex().try_lock();
    if (lockFree) f->app.profileTransitionMutex().unlock();
    return base::Error();
  });

  auto stack = f->app.CreateGameDefinitionsForProfile("c");
  ASSERT_TRUE(stack) << stack.error().Message();
  EXPECT_NE(stack->GameID, "custom");
  EXPECT_EQ(f->store.store.GetProfile("c")->GameID, stack->GameID);
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(lockFree);
  EXPECT_EQ(f->ctx.events, std::vector<std::string>{"ombrel:profile-updated"});

  App bare;
  EXPECT_EQ(bare.CreateGameDefinitionsForProfile("c").error().Message(),
            "game definition conversion services not initialized");
}

}  // namespace
}  // namespace ombrel::app
