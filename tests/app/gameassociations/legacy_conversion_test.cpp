#include "app/gameassociations/legacy_conversion.h"

#include <gtest/gtest.h>

#include "../gamelibrary/game_library_fixture.h"
#include "../profiles/profile_test_support.h"
#include "app/gamelibrary/local_games.h"
#include "association_test_support.h"

namespace ombrel::app {
namespace {

using associations_test::AssociationFixture;
using associations_test::Configured;

class LegacyConversionTest : public GameLibraryTest {};

TEST_F(LegacyConversionTest, ACustomGroupBecomesALocalGameKeyedByItsAssociationKey) {
  AssociationFixture f;
  testing::WriteFile(f.dir.path() / "profiles.json", R"({"version":10,"profiles":[
      {"id":"p","gameId":"custom","game":"My Game","gameAssociationId":"custom:p"}]})");
  profiles_test::FakeAccount signedOut;
  auto profiles = std::make_shared<ProfileService>();
  profiles->SetAuthService(&signedOut);
  profiles->startup(base::Context::Background(), f.dir.path());
  auto definitions = std::make_shared<GameDefinitionService>(defaults, f.dir.path() / "game-definitions");
  ASSERT_FALSE(definitions->startup(f.events));
  GameAssociationDeps d = f.deps();
  d.profiles = profiles;
  auto associations = std::make_shared<GameAssociationService>(d);
  ASSERT_FALSE(associations->startup(f.events));
  auto empty = associations->GetAssociations("custom:p");
  ASSERT_TRUE(associations->SaveAssociations(
      {.GameKey = "custom:p", .Revision = empty->Revision, .Executables = {Configured("a", "mine.exe")}}));

  // Renaming the game does not change the identity of the definition it becomes.
  Profile renamed = *profiles->GetProfile("p");
  renamed.Game = "Renamed";
  ASSERT_FALSE(profiles->UpdateProfile(renamed));

  std::vector<std::string> updated;
  LegacyGameConversion conversion(associations, profiles, definitions,
                                  [&](const std::string& id) { updated.push_back(id); });
  auto stack = conversion.CreateGameDefinitionsForProfile("p");
  ASSERT_TRUE(stack) << stack.error().Message();
  const std::string target = legacyGameDefinitionID("$guest", "custom:p");
  EXPECT_EQ(stack->GameID, target);
  EXPECT_EQ(profiles->GetProfile("p")->GameID, target);
  EXPECT_EQ(updated, std::vector<std::string>{"p"});
  auto moved = associations->GetAssociations(target);
  ASSERT_EQ(moved->Executables.size(), 1u);
  EXPECT_EQ(moved->Executables[0].Name, "mine.exe");
  EXPECT_TRUE(associations->GetAssociations("custom:p")->Executables.empty());
  EXPECT_EQ(*associations->gameDefinitionConversionTarget("custom:p", associations->captureAuthority()), target);

  // Converting again returns the game's definitions and changes nothing.
  auto again = conversion.CreateGameDefinitionsForProfile("p");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GameID, target);
}

}  // namespace
}  // namespace ombrel::app
