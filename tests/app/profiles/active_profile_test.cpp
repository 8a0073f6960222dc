#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::FileWith;
using profiles_test::StoreFixture;

constexpr char kThree[] = R"({"id":"a"},{"id":"b"},{"id":"theirs","accountId":"x@example.com"})";

bool Active(ProfileService& s, const std::string& id) { return s.GetProfile(id).value().Active; }

TEST(ActiveProfileTest, ExactlyOneReadableProfileIsActiveAndNothingIsSaved) {
  StoreFixture f;
  f.Start(FileWith(kThree));
  const std::string before = f.fileText();
  ASSERT_FALSE(f.store.SetActiveProfile("a"));
  EXPECT_TRUE(Active(f.store, "a"));
  ASSERT_FALSE(f.store.SetActiveProfile("b"));
  EXPECT_FALSE(Active(f.store, "a"));
  EXPECT_TRUE(Active(f.store, "b"));
  EXPECT_EQ(f.fileText(), before);
  ASSERT_TRUE(f.store.CreateProfile("n", "N", "n"));
  const json written = json::parse(f.fileText());
  for (const json& p : written["profiles"]) EXPECT_EQ(p["active"], false);
}

// The active profile's ID, read without copies, is the one the full listing shows.
TEST(ActiveProfileTest, TheActiveIDIsTheOneTheListingShows) {
  StoreFixture f;
  f.Start(FileWith(kThree));
  auto listed = [&] {
    for (const Profile& p : f.store.GetProfiles()) {
      if (p.Active) return p.ID;
    }
    return std::string();
  };
  EXPECT_EQ(f.store.ActiveProfileID(), "");
  ASSERT_FALSE(f.store.SetActiveProfile("b"));
  EXPECT_EQ(f.store.ActiveProfileID(), "b");
  f.account.SignIn("u", "x@example.com");
  ASSERT_FALSE(f.store.SetActiveProfile("theirs"));
  EXPECT_EQ(f.store.ActiveProfileID(), "theirs");
  EXPECT_EQ(f.store.ActiveProfileID(), listed());
  f.account.SignIn("u2", "me@example.com");  // another account: theirs is out of sight
  EXPECT_EQ(f.store.ActiveProfileID(), listed());
  ASSERT_FALSE(f.store.ClearActiveProfile());
  EXPECT_EQ(f.store.ActiveProfileID(), "");
}

// An unknown ID leaves the previous profile active (the engine still runs it).
TEST(ActiveProfileTest, FailedActivationKeepsThePreviousActive) {
  StoreFixture f;
  f.Start(FileWith(kThree));
  ASSERT_FALSE(f.store.SetActiveProfile("a"));
  EXPECT_EQ(f.store.SetActiveProfile("theirs").Message(), "profile not found: theirs");
  EXPECT_EQ(f.store.SetActiveProfile("zzz").Message(), "profile not found: zzz");
  EXPECT_TRUE(Active(f.store, "a"));
  ASSERT_FALSE(f.store.ClearActiveProfile());
  EXPECT_FALSE(Active(f.store, "a"));
}

TEST(ActiveProfileTest, DeleteCallsTheHandlerOnceAfterTheSave) {
  StoreFixture f;
  f.Start(FileWith(kThree));
  std::vector<std::string> calls;
  f.store.setManualCommandChangeHandler([&](const std::string& id) { calls.push_back(id); });
  f.failWrites = true;
  EXPECT_TRUE(f.store.DeleteProfile("a"));
  EXPECT_TRUE(f.store.GetProfile("a"));
  EXPECT_TRUE(calls.empty());
  f.failWrites = false;
  ASSERT_FALSE(f.store.DeleteProfile("a"));
  EXPECT_EQ(calls, std::vector<std::string>{"a"});
  EXPECT_FALSE(f.store.GetProfile("a"));
  EXPECT_EQ(json::parse(f.fileText())["profiles"].size(), 2u);
  f.account.SignIn("u", "me@example.com");
  EXPECT_EQ(f.store.DeleteProfile("theirs").Message(), "profile not found: theirs");
}

// Deleting a profile before one whose sequence the load held back keeps that sequence as the
// file has it.
TEST(ActiveProfileTest, DeleteKeepsAHeldBackSequenceOfALaterProfile) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"a"},{"id":"b","sequences":[{"id":"s","name":"S","enabled":true,"steps":[{"type":"keypress","duration":5}]}]})"));
  ASSERT_FALSE(f.store.DeleteProfile("a"));
  EXPECT_EQ(json::parse(f.fileText())["profiles"][0]["sequences"][0]["enabled"], true);
  EXPECT_FALSE(f.store.GetProfile("b")->Sequences[0].Enabled);
}

TEST(WatchersTest, UnownedProfilesHaveNoWatchers) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"free"})"));
  for (bool signedIn : {false, true}) {
    if (signedIn) f.account.SignIn("u", "me@example.com");
    auto got = f.store.GetWatchers("free");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    EXPECT_EQ(f.store.SaveWatchers("free", {profiles_test::ValidWatcher("free")}).Message(),
              "watchers are unavailable for the current account");
  }
  EXPECT_EQ(f.store.GetWatchers("nope").error().Message(), "profile not found: nope");
}

TEST(WatchersTest, SaveChecksEveryWatcherAndCopies) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p","accountId":"me@example.com"})"));
  f.account.SignIn("u", "me@example.com");
  EXPECT_TRUE(f.store.GetWatchers("p")->IsAbsent());
  EXPECT_EQ(f.store.SaveWatchers("p", {profiles_test::ValidWatcher("p"), profiles_test::ValidWatcher("q", "Other")}).Message(),
            "watcher profile does not match storage scope");
  engine::WatcherConfig bad = profiles_test::ValidWatcher("p");
  bad.Name = " ";
  EXPECT_EQ(f.store.SaveWatchers("p", {bad}).Message(), "watcher name is required");
  EXPECT_TRUE(f.store.GetWatchers("p")->empty());

  ASSERT_FALSE(f.store.SaveWatchers("p", {profiles_test::ValidWatcher("p")}));
  auto got = f.store.GetWatchers("p").value();
  ASSERT_EQ(got.size(), 1u);
  got[0].WindowRelativeRegion->X = 0.9;
  EXPECT_EQ(f.store.GetWatchers("p")->at(0).WindowRelativeRegion->X, 0.1);
  EXPECT_EQ(json::parse(f.fileText())["profiles"][0]["watchers"].size(), 1u);

  // A failed save leaves the previous watchers in memory.
  f.failWrites = true;
  EXPECT_TRUE(f.store.SaveWatchers("p", {}));
  EXPECT_EQ(f.store.GetWatchers("p")->size(), 1u);
  f.failWrites = false;
  ASSERT_FALSE(f.store.SaveWatchers("p", {}));
  EXPECT_FALSE(json::parse(f.fileText())["profiles"][0].contains("watchers"));
}

}  // namespace
}  // namespace ombrel::app
