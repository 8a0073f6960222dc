// The App's community game transaction and emergency stop.
#include <gtest/gtest.h>

#include "app/profiles/profile_store.h"
#include "app_profile_fixture.h"

namespace ombrel::app {
namespace {

using shell_test::AppProfileFixture;
using Strings = std::vector<std::string>;

base::Error ok() { return {}; }

TEST(AppCommunityGameTest, RunningProfileIsPausedAroundTheChangeAndItsChoicesReconciled) {
  AppProfileFixture f;
  f.RunA();
  Strings seen;
  auto change = [&]() -> base::Error {
    seen.push_back("change with engine on " + f.engine->now.profile);
    return {};
  };
  ASSERT_FALSE(f.app.mutateCommunityGame("g", {"fire"}, change, ok));
  EXPECT_EQ(seen, Strings{"change with engine on "});
  EXPECT_EQ(f.engine->calls, (Strings{"SetProfile:", "SetProfile:a"}));
  EXPECT_EQ(f.store.store.GetProfile("b")->AlwaysConfirmActions, NullableList<std::string>(Strings{"fire"}));

  // A game that is not running: nothing paused, choices still saved.
  f.engine->calls.clear();
  ASSERT_FALSE(f.app.mutateCommunityGame("other", {"x"}, ok, ok));
  EXPECT_TRUE(f.engine->calls.empty());
}

TEST(AppCommunityGameTest, FailedChangePutsTheChoicesBackAndResumes) {
  AppProfileFixture f;
  f.RunA();
  base::Error err = f.app.mutateCommunityGame("g", {"fire"}, [] { return base::Error::New("no room"); }, ok);
  EXPECT_EQ(err.Message(), "no room");
  EXPECT_TRUE(f.store.store.GetProfile("a")->AlwaysConfirmActions.empty());
  EXPECT_EQ(f.engine->now.profile, "a");
}

TEST(AppCommunityGameTest, DisabledGameStaysWithoutAProfile) {
  AppProfileFixture f(shell_test::kTwoProfiles, [](AppParts& p) {
    p.runtimeEffectiveGameConfig = [](const std::string&) {
      return std::optional<EffectiveGameConfig>(EffectiveGameConfig{"community", true, std::nullopt});
    };
  });
  f.RunA();
  ASSERT_FALSE(f.app.mutateCommunityGame("g", {}, ok, ok));
  EXPECT_EQ(f.engine->now.profile, "");
}

TEST(AppCommunityGameTest, FailedResumeUndoesTheChangeAndRunsTheOldContent) {
  AppProfileFixture f;
  f.RunA();
  f.engine->failOn = {{"SetProfile", {2}}};
  int undone = 0;
  base::Error err = f.app.mutateCommunityGame("g", {}, ok, [&] {
    undone++;
    return base::Error{};
  });
  EXPECT_EQ(err.Message(), "community update runtime refresh failed: boom");
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(f.engine->now.profile, "a");
}

TEST(AppCommunityGameTest, EmergencyStopEndsOnlyTheGamesRunningProfile) {
  AppProfileFixture f;
  f.RunA();
  ASSERT_FALSE(f.app.stopCommunityGame("other"));
  EXPECT_TRUE(f.engine->calls.empty());
  ASSERT_FALSE(f.app.stopCommunityGame("g"));
  EXPECT_EQ(f.engine->calls, (Strings{"Stop", "SetProfile:"}));
  EXPECT_FALSE(f.engine->now.running);
  EXPECT_EQ(f.storedActive(), "a");
}

}  // namespace
}  // namespace ombrel::app
