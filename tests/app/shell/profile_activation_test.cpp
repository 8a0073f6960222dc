// Activation and deactivation as one transaction over the store and the running engine.
#include <gtest/gtest.h>

#include "app/profiles/profile_store.h"
#include "app_profile_fixture.h"
#include "app/shell/app_test_peer.h"
#include "app/shell/gamedetection/game_association_key.h"

namespace ombrel::app {
namespace {

using shell_test::AppProfileFixture;
using shell_test::FakeEngine;
using Snapshot = FakeEngine::Snapshot;

TEST(ProfileActivationTest, AFailingStepLeavesStoreAndEngineAsTheyWere) {
  struct Case {
    std::string name;
    bool running;  // a runs before the activation of b
    std::map<std::string, std::set<int>> failOn;
    std::string error;
  };
  const std::vector<Case> cases{
      {"running, engine refuses the profile", true, {{"SetProfile", {1}}}, "boom"},
      {"idle, engine refuses the profile", false, {{"SetProfile", {1}}}, "boom"},
      {"idle, the listener does not start", false, {{"start", {1}}}, "start profile listener: boom"},
      {"running, refused and its restore refused too", true, {{"SetProfile", {1, 2}}},
       "boom\nrestore runtime profile: boom"},
      {"idle, start fails and so does the stop of the undo", false, {{"start", {1}}, {"Stop", {1}}},
       "start profile listener: boom\nrestore stopped listener: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppProfileFixture f;
    if (c.running) {
      f.RunA();
    } else {
      ASSERT_FALSE(f.store.store.SetActiveProfile("a"));
    }
    const Snapshot before = f.engine->now;
    AppTestPeer::SuppressedAutoGameKey(f.app) = "kept";
    f.engine->failOn = c.failOn;

    base::Error err = f.app.ActivateProfile("b");
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(f.storedActive(), "a");
    EXPECT_EQ(f.engine->now, before);
    EXPECT_EQ(AppTestPeer::ProfileProcessGeneration(f.app), 0u);
    EXPECT_EQ(AppTestPeer::SuppressedAutoGameKey(f.app), "kept");
  }
}

TEST(ProfileActivationTest, TheUndoStopsWhatTheActivationStarted) {
  AppProfileFixture f;
  ASSERT_FALSE(f.store.store.SetActiveProfile("a"));
  f.engine->failOn = {{"start", {1}}};
  EXPECT_EQ(f.app.ActivateProfile("b").Message(), "start profile listener: boom");
  // An idle engine runs no profile, so the one to restore is none.
  EXPECT_EQ(f.engine->calls, (std::vector<std::string>{"SetProfile:b", "start", "Stop", "SetProfile:"}));
}

TEST(ProfileActivationTest, ActivatingStartsAnIdleEngineAndLiftsTheSuppression) {
  AppProfileFixture f;
  AppTestPeer::SuppressedAutoGameKey(f.app) = "g";
  ASSERT_FALSE(f.app.ActivateProfile("  b "));
  EXPECT_EQ(f.storedActive(), "b");
  EXPECT_EQ(f.engine->now, (Snapshot{.profile = "b", .running = true}));
  EXPECT_EQ(AppTestPeer::ProfileProcessGeneration(f.app), 1u);
  EXPECT_EQ(AppTestPeer::SuppressedAutoGameKey(f.app), "");

  // Again, already active and running: set again, not restarted, the generation still moves.
  AppTestPeer::ObservedRunningProfileID(f.app) = "b";
  ASSERT_FALSE(f.app.ActivateProfile("b"));
  EXPECT_EQ(f.engine->count("start"), 1);
  EXPECT_EQ(f.engine->count("SetProfile"), 2);
  EXPECT_EQ(AppTestPeer::ProfileProcessGeneration(f.app), 2u);
  EXPECT_EQ(AppTestPeer::ObservedRunningProfileID(f.app), "");
}

TEST(ProfileActivationTest, RefusalsBeforeAnythingIsTouched) {
  struct Case {
    std::string id;
    std::optional<EffectiveGameConfig> config;
    std::string error;  // empty: activates
  };
  const std::vector<Case> cases{
      {" ", std::nullopt, "profile is required"},
      {"zz", std::nullopt, "profile not found: zz"},
      {"a", EffectiveGameConfig{.Source = "first-party", .Disabled = true}, ""},
      {"a", EffectiveGameConfig{.Source = "local", .Disabled = true},
       "this game pack is unavailable or withdrawn; restore a safe release before activation"},
      {"a", EffectiveGameConfig{.Source = "first-party", .Disabled = true, .ContentAuthority = gateway::ResolveContent{}},
       "this game pack is unavailable or withdrawn; restore a safe release before activation"},
      {"c", std::nullopt, "community game pack is not installed"},
      {"c", EffectiveGameConfig{.Source = "community"}, "community game pack is not installed"},
      {"c", EffectiveGameConfig{.Source = "community", .ContentAuthority = gateway::ResolveContent{}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.error);
    AppProfileFixture f(std::string(shell_test::kTwoProfiles) + R"(,{"id":"c","name":"C","gameId":"community-x"})",
                        [&](AppParts& p) { p.runtimeEffectiveGameConfig = [&](const std::string&) { return c.config; }; });
    EXPECT_EQ(f.app.ActivateProfile(c.id).Message(), c.error);
    if (!c.error.empty()) {
      EXPECT_TRUE(f.engine->calls.empty());
      EXPECT_EQ(f.storedActive(), "");
    }
  }
  App bare;
  EXPECT_EQ(bare.ActivateProfile("a").Message(), "profile activation services not initialized");
  EXPECT_EQ(bare.DeactivateProfile().Message(), "profile activation services not initialized");
}

TEST(ProfileDeactivationTest, StopsTheEngineAndSuppressesTheProfilesGame) {
  AppProfileFixture f;
  f.RunA();
  ASSERT_FALSE(f.app.DeactivateProfile());
  EXPECT_EQ(f.storedActive(), "");
  EXPECT_EQ(f.engine->now.running, false);
  EXPECT_EQ(f.engine->now.profile, "");
  EXPECT_EQ(AppTestPeer::SuppressedAutoGameKey(f.app), gameAssociationMapKey("", "g"));
  EXPECT_EQ(AppTestPeer::ProfileProcessGeneration(f.app), 1u);

  // With no active profile: the engine is still stopped and cleared, the key stays.
  f.engine->now = {.profile = "x", .running = true};
  AppTestPeer::SuppressedAutoGameKey(f.app) = "kept";
  ASSERT_FALSE(f.app.DeactivateProfile());
  EXPECT_EQ(f.engine->now, (Snapshot{.profile = "", .running = false}));
  EXPECT_EQ(AppTestPeer::SuppressedAutoGameKey(f.app), "kept");
}

TEST(ProfileDeactivationTest, AFailingStepRestoresTheProfileAndTheListener) {
  struct Case {
    std::map<std::string, std::set<int>> failOn;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{{{"SetProfile", {1}}}, "boom"},
                                         {{{"Stop", {1}}}, "stop profile listener: boom"}}) {
    SCOPED_TRACE(c.error);
    AppProfileFixture f;
    f.RunA();
    const Snapshot before = f.engine->now;
    AppTestPeer::SuppressedAutoGameKey(f.app) = "kept";
    f.engine->failOn = c.failOn;
    EXPECT_EQ(f.app.DeactivateProfile().Message(), c.error);
    EXPECT_EQ(f.storedActive(), "a");
    EXPECT_EQ(f.engine->now, before);
    EXPECT_EQ(AppTestPeer::SuppressedAutoGameKey(f.app), "kept");
    EXPECT_EQ(AppTestPeer::ProfileProcessGeneration(f.app), 0u);
  }
}

}  // namespace
}  // namespace ombrel::app
