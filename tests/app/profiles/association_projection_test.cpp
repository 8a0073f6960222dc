#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::FileWith;
using profiles_test::StoreFixture;
using List = std::vector<std::string>;

TEST(AssociationProjectionTest, RefreshCallsTheProjectorOnlyForTheKeysProfiles) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"a","gameId":"elite"},{"id":"b","gameId":"custom","gameAssociationId":"custom:x"})"));
  List asked;
  f.store.setAssociationProjector([&](const Profile& p) {
    asked.push_back(p.ID);
    return std::vector<LinkedExecutable>{{p.ID + ".exe", "", "process_name"}};
  });
  f.store.refreshAssociationProjection("none");
  EXPECT_TRUE(asked.empty());
  f.store.refreshAssociationProjection("custom:x");
  EXPECT_EQ(asked, List{"b"});
  // The projection is never written.
  ASSERT_TRUE(f.store.CreateProfile("n", "N", "n"));
  EXPECT_EQ(json::parse(f.fileText())["profiles"][1]["linkedExecutables"], json::array());
  EXPECT_EQ(f.store.coordinatorProfileSnapshot("b")->LinkedExecutables[0].name, "b.exe");
}

TEST(AssociationProjectionTest, LegacyLinksMigrate) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"a","gameId":"elite","linkedExecutables":[{"name":"e.exe","path":"","matchType":"process_name"}]},
                      {"id":"c","gameId":"custom"},{"id":"d","gameId":"custom","gameAssociationId":"custom:d"})"));
  std::vector<Profile> pending = f.store.pendingAssociationMigrationProfiles();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].LinkedExecutables[0].name, "e.exe");
  EXPECT_EQ(pending[1].ID, "c");

  // One custom profile without an identity fails the whole call.
  EXPECT_EQ(f.store.completeAssociationMigration(pending).Message(),
            "migrated custom profile c is missing game association identity");
  EXPECT_EQ(f.store.pendingAssociationMigrationProfiles().size(), 2u);

  pending[1].GameAssociationID = " custom:c ";
  f.failWrites = true;
  EXPECT_TRUE(f.store.completeAssociationMigration(pending));
  EXPECT_EQ(f.store.pendingAssociationMigrationProfiles().size(), 2u);
  f.failWrites = false;
  ASSERT_FALSE(f.store.completeAssociationMigration(pending));
  EXPECT_TRUE(f.store.pendingAssociationMigrationProfiles().empty());
  json written = json::parse(f.fileText());
  EXPECT_EQ(written["profiles"][0]["linkedExecutables"], json::array());
  EXPECT_EQ(written["profiles"][1]["gameAssociationId"], "custom:c");
}

gameAssociationAuthority Pilot() {
  return {.accountID = "pilot@example.com", .userID = "u-1", .userEmail = "pilot@example.com",
          .authenticated = true, .local = false, .sessionGeneration = 1, .authorityGeneration = 1};
}

TEST(AssociationProjectionTest, PlanRefusals) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"abc","gameId":"abc"},{"id":"sp","gameId":"a b"},{"id":"anon","gameId":"custom"},
                      {"id":"theirs","gameId":"custom","accountId":"x@example.com"})"));
  EXPECT_EQ(f.store.planLegacyGameDefinitionConversion(" ", Pilot()).error().Message(), "profile is required");
  auto plain = f.store.planLegacyGameDefinitionConversion("abc", Pilot()).value();
  EXPECT_EQ(plain.GameID, "abc");
  EXPECT_TRUE(plain.Profiles.empty());
  EXPECT_EQ(f.store.planLegacyGameDefinitionConversion("sp", Pilot()).error().Message(),
            "profile has invalid game definition identity");
  EXPECT_EQ(f.store.planLegacyGameDefinitionConversion("theirs", Pilot()).error().Message(),
            "profile not found: theirs");
  auto anon = f.store.planLegacyGameDefinitionConversion("anon", Pilot()).value();
  EXPECT_EQ(anon.DisplayName, "Custom game");
  EXPECT_EQ(anon.GameKey, "custom:anon");
}

constexpr char kGroup[] = R"({"id":"p2","name":"Two","game":" My Game ","gameId":"custom","gameAssociationId":"custom:g"},
  {"id":"p1","name":"One","gameId":"","gameAssociationId":"custom:g","accountId":"PILOT@example.com"},
  {"id":"p3","gameId":"custom","gameAssociationId":"custom:g","accountId":"x@example.com"})";

TEST(AssociationProjectionTest, ConversionPlansAndCommitsTheAccountsGroup) {
  StoreFixture f;
  f.Start(FileWith(kGroup));
  auto plan = f.store.planLegacyGameDefinitionConversion("p2", Pilot()).value();
  EXPECT_EQ(plan.DisplayName, "My Game");
  ASSERT_EQ(plan.Profiles.size(), 2u);
  EXPECT_EQ(f.store.commitLegacyGameDefinitionConversion("bad id", {plan, Pilot()}).error().Message(),
            "invalid custom game conversion");
  auto ids = f.store.commitLegacyGameDefinitionConversion("my-game", {plan, Pilot()}).value();
  EXPECT_EQ(ids, (List{"p1", "p2"}));
  json written = json::parse(f.fileText());
  EXPECT_EQ(written["profiles"][0]["gameId"], "my-game");
  EXPECT_EQ(written["profiles"][0]["accountId"], "pilot@example.com");  // claimed
  EXPECT_EQ(written["profiles"][0]["gameAssociationId"], "custom:g");
  EXPECT_EQ(written["profiles"][2]["gameId"], "custom");
}

TEST(AssociationProjectionTest, CommitDetectsChangesSinceThePlan) {
  StoreFixture f;
  f.Start(FileWith(kGroup));
  auto plan = f.store.planLegacyGameDefinitionConversion("p2", Pilot()).value();
  ASSERT_FALSE(f.store.updateProfile(List{"name"}, Profile{.ID = "p2", .Name = "Renamed"}));
  EXPECT_EQ(f.store.commitLegacyGameDefinitionConversion("my-game", {plan, Pilot()}).error().Message(),
            "custom profile changed during game definition conversion");

  plan = f.store.planLegacyGameDefinitionConversion("p2", Pilot()).value();
  Profile extra = f.store.CreateProfile("Three", "", "custom").value();
  Profile joined = extra;
  joined.GameAssociationID = "custom:g";
  // The store keeps association identities its own: join the group the way a migration does.
  ASSERT_FALSE(f.store.completeAssociationMigration({joined}));
  EXPECT_EQ(f.store.commitLegacyGameDefinitionConversion("my-game", {plan, Pilot()}).error().Message(),
            "custom profile group changed during game definition conversion");

  plan = f.store.planLegacyGameDefinitionConversion("p2", Pilot()).value();
  const std::string before = f.fileText();
  f.failWrites = true;
  EXPECT_EQ(f.store.commitLegacyGameDefinitionConversion("my-game", {plan, Pilot()}).error().Message(),
            "failed to write profiles file: disk full");
  EXPECT_EQ(f.store.GetProfile("p2")->GameID, "custom");
  EXPECT_EQ(f.fileText(), before);
}

}  // namespace
}  // namespace ombrel::app
