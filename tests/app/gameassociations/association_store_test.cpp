#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "association_test_support.h"
#include "base/files/read_file.h"

namespace ombrel::app {
namespace {

using associations_test::AssociationFixture;
using associations_test::Configured;
using nlohmann::json;

GameConfig Game(const std::string& id, std::vector<std::string> apps = {}) {
  GameConfig g;
  g.ID = id;
  g.Name = id;
  g.AssociatedApps = std::move(apps);
  return g;
}

TEST(GameAssociationStoreTest, SaveRoundTripsAndRefusesARepeatedRevision) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  auto listed = s.ListAssociations();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto first = s.GetAssociations("elite");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Executables.empty());

  GameAssociationState edit = *first;
  edit.GameKey = "  elite ";
  edit.Executables = {Configured("configured:primary", "EliteDangerous64.exe")};
  auto saved = s.SaveAssociations(edit);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->GameKey, "elite");
  EXPECT_NE(saved->Revision, first->Revision);
  EXPECT_EQ(s.SaveAssociations(edit).error().Message(), "stale game association revision");
  EXPECT_EQ(f.events->events(), std::vector<std::string>{"ombrel:game-associations-changed \"elite\""});

  // A second process reads what the first wrote.
  json file = json::parse(testing::ReadFile(f.file()));
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["states"][0]["accountId"], "$guest");
  GameAssociationService again(f.deps());
  auto reread = again.GetAssociations("elite");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->Executables, edit.Executables);
  EXPECT_EQ(reread->Revision, saved->Revision);
}

TEST(GameAssociationStoreTest, AFailedLoadFailsEveryOperationAndNeverWrites) {
  AssociationFixture f;
  const std::string stored = R"({"version":2,"states":[]})";
  testing::WriteFile(f.file(), stored);
  GameAssociationService s(f.deps());
  EXPECT_EQ(s.startup(f.events).Message(), "unsupported game association store version 2");
  EXPECT_EQ(s.GetAssociations("g").error().Message(), "unsupported game association store version 2");
  EXPECT_EQ(s.SaveAssociations({.GameKey = "g", .Revision = revisionForGameAssociation("g", {})}).error().Message(),
            "unsupported game association store version 2");
  EXPECT_EQ(testing::ReadFile(f.file()), stored);
}

// A damaged file does not block every game for good: the store starts empty, reading writes
// nothing, and the first save sets the damaged bytes aside before it writes. A file too large to
// read is one of them.
TEST(GameAssociationStoreTest, ADamagedFileStartsEmptyAndIsSetAsideAtTheFirstSave) {
  for (const std::string& damaged :
       {std::string("["), std::string(R"({"version":1,"states":[{"gameKey":"g","executables":[{"id":"","name":"a"}]}]})"),
        std::string(base::kStoredFileLimit + 1, ' ')}) {
    SCOPED_TRACE(damaged.substr(0, 100) + " (" + std::to_string(damaged.size()) + " bytes)");
    AssociationFixture f;
    testing::WriteFile(f.file(), damaged);
    GameAssociationService s(f.deps());
    ASSERT_FALSE(s.ensureLoaded());
    auto got = s.GetAssociations("g");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE(got->Executables.empty());
    EXPECT_EQ(testing::ReadFile(f.file()), damaged) << "a read changes no file";
    EXPECT_TRUE(s.StoreStatus().Damaged);
    EXPECT_NE(s.StoreStatus().Problem, "");
    EXPECT_EQ(s.StoreStatus().SetAsidePath, "");
    auto saved = s.SaveAssociations({.GameKey = "g", .Revision = got->Revision, .Executables = {Configured("a", "a.exe")}});
    ASSERT_TRUE(saved) << saved.error().Message();
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path())) {
      if (e.path().filename().string().starts_with("game-associations.json.damaged-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::ReadFile(aside[0]), damaged);
    EXPECT_EQ(s.StoreStatus().SetAsidePath, aside[0]) << "the UI is told where the copy went";
    EXPECT_TRUE(s.StoreStatus().Damaged);
    GameAssociationService again(f.deps());
    ASSERT_EQ(again.GetAssociations("g")->Executables.size(), 1u);
    EXPECT_FALSE(again.StoreStatus().Damaged);
  }
}

TEST(GameAssociationStoreTest, AFailedWriteKeepsTheOldStateAndSendsNoEvent) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  f.failWrites = true;
  auto saved = s.SaveAssociations({.GameKey = "g",
                                   .Revision = revisionForGameAssociation("g", {}),
                                   .Executables = {Configured("a", "a.exe")}});
  EXPECT_EQ(saved.error().Message(), "save game associations: disk full");
  EXPECT_TRUE(s.GetAssociations("g")->Executables.empty());
  EXPECT_TRUE(f.events->events().empty());
}

TEST(GameAssociationStoreTest, SignInClaimsGuestStatesAndSeedsFromTheCatalogue) {
  AssociationFixture f;
  testing::WriteFile(f.file(), R"({"version":1,"states":[
      {"gameKey":"old","executables":[{"id":"o","name":"old.exe","path":"old.exe","matchType":"process_name","source":"configured","enabled":true}]},
      {"accountId":"$guest","gameKey":"old","executables":[{"id":"g","name":"guest.exe","path":"guest.exe","matchType":"process_name","source":"configured","enabled":true}]},
      {"accountId":"u-7","gameKey":"mine","executables":[]}]})");
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.ensureLoaded());
  f.account->SignIn("u-7", "Pilot@Example.com");
  const gameAssociationAuthority a = s.captureAuthority();
  EXPECT_EQ(a.accountID, "pilot@example.com");
  ASSERT_FALSE(s.reconcileCapturedAuthority({Game("elite", {"Elite.exe"}), Game("bare")}, a));

  auto old = s.GetAssociations("old");
  ASSERT_EQ(old->Executables.size(), 2u);
  EXPECT_EQ(old->Executables[0].Name, "old.exe");
  EXPECT_EQ(old->Executables[1].Name, "guest.exe");
  EXPECT_EQ(s.GetAssociations("elite")->Executables[0].ID,
            stableAssociationID("configured:catalogue", "process_name", "Elite.exe"));
  // The user-ID state is visible, and a seeded empty game is not seeded again.
  std::vector<std::string> keys;
  const auto all = s.ListAssociations();
  for (const auto& st : *all) keys.push_back(st.GameKey);
  EXPECT_EQ(keys, (std::vector<std::string>{"bare", "elite", "mine", "old"}));
  const int writes = f.writes;
  ASSERT_FALSE(s.reconcileCapturedAuthority({Game("elite", {"Elite.exe"}), Game("bare")}, s.captureAuthority()));
  EXPECT_EQ(f.writes, writes);

  // Signing out leaves the claimed states with the account.
  f.account->SignOut();
  EXPECT_TRUE(s.GetAssociations("old")->Executables.empty());
}

TEST(GameAssociationStoreTest, AStaleAuthorityChangesNothing) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  const gameAssociationAuthority guest = s.captureAuthority();
  f.account->SignIn("u-1", "a@example.com");
  base::Error err = s.reconcileCapturedAuthority({Game("elite", {"e.exe"})}, guest);
  EXPECT_TRUE(base::Is(err, errGameAssociationAuthorityChanged()));
  EXPECT_TRUE(s.GetAssociations("elite")->Executables.empty());
}

TEST(GameAssociationStoreTest, WithoutAnAccountServiceOnlyADevelopmentBuildIsSignedIn) {
  AssociationFixture f;
  GameAssociationDeps d = f.deps();
  d.account = nullptr;
  GameAssociationService signedOut(d);
  const gameAssociationAuthority a = signedOut.captureAuthority();
  EXPECT_FALSE(a.authenticated);
  EXPECT_FALSE(a.local);
  EXPECT_EQ(a.accountID, "$guest");
  EXPECT_EQ(GameAssociationService::startupExecutableOwnerID(a), "guest");

  d.localDevelopmentIdentity = true;
  GameAssociationService dev(d);
  EXPECT_TRUE(dev.captureAuthority().local);
  EXPECT_TRUE(dev.captureAuthority().authenticated);
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// Saves game with 256 entries whose paths are as long as may be saved.
base::Result<GameAssociationState> SaveFullGame(GameAssociationService& s, const std::string& game) {
  auto current = s.GetAssociations(game);
  if (!current) return current;
  GameAssociationState edit = *current;
  edit.Executables.clear();
  for (size_t i = 0; i < kMaxGameAssociations; i++) {
    GameExecutableAssociation e = Configured("configured:" + std::to_string(i), "game.exe");
    e.Path = std::string(kMaxAssociationPathBytes - 4, 'p') + std::to_string(1000 + i);
    edit.Executables.push_back(std::move(e));
  }
  return s.SaveAssociations(edit);
}

// The store grown through its service to the reader's bound and one past: the save that would
// pass it is refused, nothing of what is stored is lost, and the next start reads it all.
TEST(GameAssociationStoreTest, GrowthPastTheReadersBoundIsRefusedAndTheStoreStillLoads) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  auto first = SaveFullGame(s, "first");
  ASSERT_TRUE(first) << first.error().Message();
  auto second = SaveFullGame(s, "second");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Message().find("save game associations: file too large ("), std::string::npos)
      << second.error().Message();
  EXPECT_LE(std::filesystem::file_size(f.file()), base::kStoredFileLimit);
  EXPECT_TRUE(s.GetAssociations("second")->Executables.empty()) << "the refused save stayed in memory";

  GameAssociationService again(f.deps());
  ASSERT_FALSE(again.startup(f.events));
  EXPECT_FALSE(again.StoreStatus().Damaged) << again.StoreStatus().Problem;
  EXPECT_EQ(again.GetAssociations("first")->Executables.size(), kMaxGameAssociations);
}

TEST(GameAssociationStoreTest, OverlongNamesAndPathsFromTheWindowAreRefused) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  const struct {
    std::string name, path, error;
  } rows[] = {
      {std::string(kMaxAssociationNameBytes + 1, 'n'), "a.exe", "executable association name exceeds 1024 bytes"},
      {"a.exe", std::string(kMaxAssociationPathBytes + 1, 'p'), "executable association path exceeds 32767 bytes"},
  };
  for (const auto& row : rows) {
    GameAssociationState edit = *s.GetAssociations("g");
    GameExecutableAssociation e = Configured("configured:primary", row.name);
    e.Path = row.path;
    edit.Executables = {e};
    auto saved = s.SaveAssociations(edit);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message(), row.error);
  }
  GameAssociationState edit = *s.GetAssociations("g");
  GameExecutableAssociation e = Configured("configured:primary", std::string(kMaxAssociationNameBytes, 'n'));
  e.Path = std::string(kMaxAssociationPathBytes, 'p');
  edit.Executables = {e};
  EXPECT_TRUE(s.SaveAssociations(edit));
}

}  // namespace
}  // namespace ombrel::app
