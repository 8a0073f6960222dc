#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::FileWith;
using profiles_test::StoreFixture;
using List = std::vector<std::string>;

struct CreationFixture : StoreFixture {
  std::vector<std::string> analytics, statistics;
  CreationFixture() {
    store.setGameConfigLookup([](const std::string& id) -> std::optional<ProfileGameConfig> {
      if (id == "elite") return ProfileGameConfig{.Disabled = false, .DefaultConfirmActions = {"eject", "self_destruct"}};
      return std::nullopt;
    });
    store.setProductAnalytics([this](const std::string& g) { analytics.push_back(g); });
    store.setAnonymousStatistics([this](const std::string& g) { statistics.push_back(g); });
  }
};

TEST(ProfileCreationTest, PlainCustomProfileBySignedInViewer) {
  CreationFixture f;
  f.Start();
  f.account.SignIn("u-1", "Pilot@Example.COM");
  Profile p = f.store.CreateProfile("Mine", "Mine", "custom").value();
  EXPECT_EQ(p.AccountID, "pilot@example.com");
  EXPECT_EQ(p.GameAssociationID, "custom:" + p.ID);
  EXPECT_EQ(p.AutoSwitchMode, "disabled");
  EXPECT_TRUE(p.AlwaysConfirmActions.empty());
  EXPECT_EQ(f.analytics, List{"custom"});
  EXPECT_EQ(f.statistics, List{"custom"});

  f.account.SignIn("u-2", "");
  EXPECT_EQ(f.store.CreateProfile("x", "X", " elite ").value().AccountID, "u-2");
  f.account.SignOut();
  Profile unowned = f.store.CreateProfile("Elite", "Elite", "elite").value();
  EXPECT_EQ(unowned.AccountID, "");
  EXPECT_EQ(unowned.GameAssociationID, "");
  EXPECT_EQ(json::parse(f.fileText())["profiles"][2].contains("gameAssociationId"), false);
}

TEST(ProfileCreationTest, GameProfileTakesTheGamesConfirmActions) {
  CreationFixture f;
  f.Start();
  auto r = f.store.CreateGameProfile("Elite", "Elite Dangerous", "elite", {"EliteDangerous64.exe"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->created);
  const Profile& p = r->profile;
  EXPECT_EQ(static_cast<List>(p.AlwaysConfirmActions), (List{"eject", "self_destruct"}));
  EXPECT_EQ(static_cast<List>(p.PackConfirmationState->Defaults), (List{"eject", "self_destruct"}));
  EXPECT_TRUE(p.PackConfirmationState->Overrides.empty());
  EXPECT_EQ(p.AutoSwitchMode, "process_start");
  EXPECT_TRUE(p.AutomaticDiscoveryConfigured);
  EXPECT_TRUE(p.LinkedExecutables.empty());

  // Other confirm actions than the defaults count as the user's edit.
  auto other = f.store.createGameProfileWithConfirmActions("E2", "Elite", "elite", {}, {"eject", "boost"});
  ASSERT_TRUE(other);
  EXPECT_EQ(static_cast<List>(other->profile.AlwaysConfirmActions), (List{"eject", "boost"}));
  EXPECT_EQ(other->profile.PackConfirmationState->Overrides,
            (std::map<std::string, bool>{{"boost", true}, {"self_destruct", false}}));
}

TEST(ProfileCreationTest, EnsureFindsConfiguresOrCreates) {
  CreationFixture f;
  f.Start(FileWith(R"({"id":"theirs","gameId":"elite","accountId":"x@y.z","automaticDiscoveryConfigured":true},
                      {"id":"done","gameId":"done","automaticDiscoveryConfigured":true,"updatedAt":"T0"},
                      {"id":"todo","gameId":"todo","autoSwitchMode":"disabled","updatedAt":"T0"})"));
  f.account.SignIn("u-1", "pilot@example.com");
  const std::string before = f.fileText();

  auto done = f.store.ensureGameProfile("n", "g", "done", {});
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->created);
  EXPECT_EQ(done->profile.ID, "done");
  EXPECT_EQ(done->profile.AccountID, "");  // the claim was not stored
  EXPECT_EQ(f.fileText(), before);

  auto todo = f.store.ensureGameProfile("n", "g", "todo", {});
  ASSERT_TRUE(todo);
  EXPECT_FALSE(todo->created);
  EXPECT_EQ(todo->profile.AutoSwitchMode, "process_start");
  EXPECT_TRUE(todo->profile.AutomaticDiscoveryConfigured);
  EXPECT_NE(todo->profile.UpdatedAt, "T0");
  EXPECT_EQ(json::parse(f.fileText())["profiles"][2]["automaticDiscoveryConfigured"], true);

  auto missing = f.store.ensureGameProfile("n", "g", "todo", {}, {" nope "});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "profile not found: nope");
  EXPECT_EQ(f.store.storedProfileCount(), 3);

  // Another account's profile of the game is skipped: a new one is made for the viewer.
  auto created = f.store.ensureGameProfile("Elite", "Elite", "elite", {});
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->created);
  EXPECT_EQ(created->profile.AccountID, "pilot@example.com");
  EXPECT_EQ(f.store.storedProfileCount(), 4);
}

TEST(ProfileCreationTest, FailedSaveAddsNothingAndTellsNobody) {
  CreationFixture f;
  f.Start();
  f.failWrites = true;
  auto p = f.store.CreateProfile("a", "A", "custom");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "failed to write profiles file: disk full");
  EXPECT_FALSE(f.store.CreateGameProfile("a", "A", "elite", {}));
  EXPECT_TRUE(f.store.GetProfiles().empty());
  EXPECT_TRUE(f.analytics.empty());
  EXPECT_TRUE(f.statistics.empty());

  f.failWrites = false;
  ASSERT_TRUE(f.store.CreateProfile("b", "B", "custom"));
  f.failWrites = true;
  EXPECT_FALSE(f.store.ensureGameProfile("b", "B", "custom", {}));
  EXPECT_FALSE(f.store.GetProfiles()[0].AutomaticDiscoveryConfigured);
}

TEST(ProfileCreationTest, AcquisitionIsRecordedInTheBackground) {
  CreationFixture f;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  f.store.setAcquisition([&](const std::string& e) {
    std::lock_guard lk(mu);
    events.push_back(e);
    cv.notify_all();
  });
  f.Start();
  ASSERT_TRUE(f.store.CreateProfile("a", "A", "elite"));
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !events.empty(); }));
  EXPECT_EQ(events, List{"profile_created"});
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

TEST(ProfileCreationTest, ConcurrentEnsuresMakeOneProfile) {
  CreationFixture f;
  f.Start();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&f] { (void)f.store.ensureGameProfile("Elite", "Elite", "elite", {}); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(f.store.storedProfileCount(), 1);
  EXPECT_EQ(f.analytics.size(), 1u);
}

}  // namespace
}  // namespace ombrel::app
