// Profile edits that reach the running engine, the binding-set switch, refresh and deletion.
#include <gtest/gtest.h>

#include "app/profiles/profile_store.h"
#include "app/shell/profilemutation/binding_coordinator.h"
#include "app_profile_fixture.h"

namespace ombrel::app {
namespace {

using shell_test::AppProfileFixture;
using Strings = std::vector<std::string>;

constexpr char kWithSets[] =
    R"({"id":"a","name":"Alpha","gameId":"g","wakeWord":"hey",
        "bindingSets":[{"id":"s1","name":"Combat"}]},{"id":"b","name":"Beta","gameId":"g"})";

TEST(AppProfileUpdateTest, OnlyEditableFieldsAndTheRunningProfileFollows) {
  AppProfileFixture f(kWithSets);
  f.RunA();
  const std::string before = f.store.fileText();
  EXPECT_EQ(f.app.UpdateProfile(Profile{.ID = "a", .Name = "X", .Active = true}, {"name", "active"}).Message(),
            "profile field is not editable: active");
  EXPECT_EQ(f.app.UpdateProfile(Profile{.ID = "a"}, {}).Message(), "profile update requires changed fields");
  EXPECT_EQ(f.store.fileText(), before);
  EXPECT_TRUE(f.engine->calls.empty());

  ASSERT_FALSE(f.app.UpdateProfile(Profile{.ID = "a", .WakeWord = "computer"}, {"wakeWord"}));
  EXPECT_EQ(f.store.store.GetProfile("a")->WakeWord, "computer");
  EXPECT_EQ(f.store.store.GetProfile("a")->Name, "Alpha");
  EXPECT_EQ(f.engine->calls, Strings{"SetProfile:a"});
  EXPECT_EQ(f.ctx.events, Strings{"ombrel:profile-updated"});
  EXPECT_EQ(f.ctx.payloads.back(), "a");
}

TEST(AppProfileUpdateTest, AProfileNeitherActiveNorRunningChangesTheStoreOnly) {
  AppProfileFixture f(kWithSets);
  f.RunA();
  ASSERT_FALSE(f.app.UpdateProfile(Profile{.ID = "b", .WakeWord = "computer"}, {"wakeWord"}));
  EXPECT_EQ(f.store.store.GetProfile("b")->WakeWord, "computer");
  EXPECT_TRUE(f.engine->calls.empty());
}

TEST(AppProfileUpdateTest, AnEngineThatRefusesTheEditGetsTheStoredProfileBack) {
  AppProfileFixture f(kWithSets);
  f.RunA();
  f.engine->failOn = {{"SetProfile", {1}}};
  base::Error err = f.app.UpdateProfile(Profile{.ID = "a", .WakeWord = "computer"}, {"wakeWord"});
  EXPECT_EQ(err.Message(), "boom");
  EXPECT_EQ(f.store.store.GetProfile("a")->WakeWord, "hey");
  EXPECT_EQ(f.engine->now.profile, "a");
  EXPECT_TRUE(f.ctx.events.empty());

  // The snapshot cannot be written back either: both failures are told, the engine's first.
  f.engine->failOn = {{"SetProfile", {3}}};  // the third call: two were made above
  f.store.failWrites = true;
  err = f.app.mutateProfileRuntimeAware("a", [] { return base::Error(); });
  EXPECT_EQ(err.Message(), "boom\nrestore profile: failed to write profiles file: disk full");
}

TEST(AppProfileUpdateTest, TheBindingSetSwitchThroughTheBindingsCoordinatorReachesTheEngine) {
  AppProfileFixture f(kWithSets);
  f.RunA();
  auto coordinator = AppProfileMutationCoordinator(f.app);
  ASSERT_FALSE(coordinator->mutateProfileRuntimeAware(
      "a", [&] { return f.store.store.SetActiveBindingSet("a", "s1"); }));
  EXPECT_EQ(f.store.store.GetProfile("a")->ActiveBindingSetID, "s1");
  EXPECT_EQ(f.engine->calls, Strings{"SetProfile:a"});

  EXPECT_EQ(f.app.SetActiveBindingSet("a", "nope").Message(), "binding set not found: nope");
  EXPECT_EQ(f.app.mutateProfileRuntimeAware("a", nullptr).Message(), "profile mutation is required");
  EXPECT_EQ(f.app.mutateProfileRuntimeAware("zz", [] { return base::Error(); }).Message(), "profile not found: zz");

  // The bindings' file edit goes through the same path, copying only the named field.
  ASSERT_FALSE(coordinator->UpdateProfile(BindingProfile{.ID = "a", .BindingFiles = {BindingFile{}}}, {"bindingFiles"}));
  EXPECT_EQ(f.store.store.GetProfile("a")->BindingFiles.size(), 1u);
  EXPECT_EQ(f.store.store.GetProfile("a")->WakeWord, "hey");
}

TEST(ProfileRefreshTest, RunsThePreparationAndReappliesOnlyALiveProfile) {
  AppProfileFixture f;
  f.RunA();
  int prepared = 0;
  ASSERT_FALSE(f.app.refreshProfileRuntime("b", [&] { ++prepared; }));
  EXPECT_EQ(prepared, 1);
  EXPECT_TRUE(f.engine->calls.empty());
  ASSERT_FALSE(f.app.refreshProfileRuntime("a"));
  EXPECT_EQ(f.engine->calls, Strings{"SetProfile:a"});
  EXPECT_EQ(f.app.refreshProfileRuntime("zz").Message(), "profile not found: zz");
}

TEST(ProfileDeleteTest, TheActiveProfileLeavesTheEngineFirstAndReturnsWhenTheRemovalFails) {
  AppProfileFixture f;
  f.RunA();
  f.store.failWrites = true;
  EXPECT_EQ(f.app.DeleteProfile("a").Message(), "failed to write profiles file: disk full");
  EXPECT_EQ(f.engine->calls, (Strings{"SetProfile:", "SetProfile:a"}));
  EXPECT_EQ(f.storedActive(), "a");
  EXPECT_TRUE(f.store.store.GetProfile("a"));
  EXPECT_TRUE(f.engine->now.running);

  f.store.failWrites = false;
  f.engine->calls.clear();
  ASSERT_FALSE(f.app.DeleteProfile("a"));
  EXPECT_FALSE(f.store.store.GetProfile("a"));
  EXPECT_EQ(f.storedActive(), "");
  EXPECT_EQ(f.engine->now.profile, "");
  EXPECT_TRUE(f.engine->now.running);  // it keeps running, without a profile
}

TEST(ProfileDeleteTest, AnInactiveProfileTouchesTheEngineOnlyWhenTheRemovalFails) {
  AppProfileFixture f;
  f.RunA();
  f.store.failWrites = true;
  EXPECT_EQ(f.app.DeleteProfile("b").Message(), "failed to write profiles file: disk full");
  EXPECT_EQ(f.engine->calls, Strings{"SetProfile:a"});
  f.store.failWrites = false;
  f.engine->calls.clear();
  ASSERT_FALSE(f.app.DeleteProfile("b"));
  EXPECT_TRUE(f.engine->calls.empty());
  EXPECT_EQ(f.storedActive(), "a");
  EXPECT_EQ(f.app.DeleteProfile(" ").Message(), "profile not found: ");
}

}  // namespace
}  // namespace ombrel::app
