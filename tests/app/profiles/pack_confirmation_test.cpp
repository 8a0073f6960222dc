#include "app/profiles/pack_confirmation.h"

#include <gtest/gtest.h>

namespace ombrel::app {
namespace {

using List = std::vector<std::string>;

List Actions(const Profile& p) { return p.AlwaysConfirmActions; }

Profile WithList(List list) {
  Profile p;
  p.GameID = "g";
  p.AlwaysConfirmActions = NullableList<std::string>(std::move(list));
  return p;
}

// The sequence of the merge: A / B,C -> A,B,C; then C,D; the user removes C; C,D,E; C re-added.
TEST(PackConfirmationTest, MergeKeepsTheUsersChoicesAcrossDefaultChanges) {
  Profile p = WithList({"A"});
  ASSERT_TRUE(reconcilePackConfirmations(p, {"B", "C"}));
  EXPECT_EQ(Actions(p), (List{"A", "B", "C"}));
  EXPECT_EQ(static_cast<List>(p.PackConfirmationState->Defaults), (List{"B", "C"}));
  EXPECT_EQ(p.PackConfirmationState->Overrides, (std::map<std::string, bool>{{"A", true}}));

  ASSERT_TRUE(reconcilePackConfirmations(p, {"C", "D"}));
  EXPECT_EQ(Actions(p), (List{"A", "C", "D"}));

  Profile edited = p;
  edited.AlwaysConfirmActions = NullableList<std::string>({"A", "D"});
  recordProfileConfirmationEdit(edited, p, {});
  EXPECT_EQ(edited.PackConfirmationState->Overrides.at("C"), false);
  EXPECT_FALSE(reconcilePackConfirmations(edited, {"C", "D"}));
  ASSERT_TRUE(reconcilePackConfirmations(edited, {"C", "D", "E"}));
  EXPECT_EQ(Actions(edited), (List{"A", "D", "E"}));

  Profile readded = edited;
  readded.AlwaysConfirmActions.push_back("C");
  recordProfileConfirmationEdit(readded, edited, {});
  EXPECT_EQ(readded.PackConfirmationState->Overrides.at("C"), true);
  ASSERT_TRUE(reconcilePackConfirmations(readded, {"E"}));
  EXPECT_EQ(Actions(readded), (List{"A", "E", "C"}));  // D leaves: never chosen
}

TEST(PackConfirmationTest, TableOfEdgeCases) {
  struct Case {
    const char* name;
    List list;
    List defaults;
    List want;
  };
  for (const Case& c : std::vector<Case>{
           {"first merge", {"A"}, {"B", "C"}, {"A", "B", "C"}},
           {"duplicates collapse", {"A", "B", "A"}, {"C", "C", "B"}, {"A", "B", "C"}},
           {"no defaults keeps the list once", {"A", "B", "A"}, {}, {"A", "B"}},
       }) {
    Profile p = WithList(c.list);
    EXPECT_TRUE(reconcilePackConfirmations(p, c.defaults)) << c.name;
    EXPECT_EQ(Actions(p), c.want) << c.name;
    EXPECT_FALSE(reconcilePackConfirmations(p, c.defaults)) << c.name << ": twice";
  }
  // A reordering of the defaults alone is a change: own actions first, then the new ones.
  Profile p = WithList({});
  reconcilePackConfirmations(p, {"B", "C"});
  p.AlwaysConfirmActions = NullableList<std::string>({"C", "B"});
  EXPECT_TRUE(reconcilePackConfirmations(p, {"C", "B"}));
  EXPECT_EQ(Actions(p), (List{"C", "B"}));
}

TEST(PackConfirmationTest, UnknownOrDisabledGameChangesNothing) {
  GameConfigSource games = [](const std::string& id) -> std::optional<ProfileGameConfig> {
    if (id == "off") return ProfileGameConfig{.Disabled = true, .DefaultConfirmActions = {"X"}};
    if (id == "on") return ProfileGameConfig{.Disabled = false, .DefaultConfirmActions = {"X"}};
    return std::nullopt;
  };
  for (std::string game : {"off", "unknown"}) {
    Profile p = WithList({"A"});
    p.GameID = game;
    EXPECT_FALSE(reconcileCurrentPackConfirmations(p, games));
    EXPECT_EQ(Actions(p), List{"A"});
    EXPECT_FALSE(p.PackConfirmationState);
  }
  Profile p = WithList({"A"});
  p.GameID = "on";
  EXPECT_TRUE(reconcileCurrentPackConfirmations(p, games));
  EXPECT_EQ(Actions(p), (List{"A", "X"}));
  EXPECT_EQ(defaultConfirmActionsForGame(games, "on"), NullableList<std::string>({"X"}));
  EXPECT_FALSE(defaultConfirmActionsForGame(games, "none").IsAbsent());
}

TEST(PackConfirmationTest, EditWithoutStateOrGameStartsAnEmptyState) {
  Profile prev = WithList({"A", "B"});
  Profile next = WithList({"B", "C"});
  recordProfileConfirmationEdit(next, prev, {});
  ASSERT_TRUE(next.PackConfirmationState);
  EXPECT_TRUE(next.PackConfirmationState->Defaults.IsAbsent());
  EXPECT_EQ(next.PackConfirmationState->Overrides,
            (std::map<std::string, bool>{{"A", false}, {"C", true}}));
  EXPECT_EQ(Actions(next), (List{"B", "C"}));
  EXPECT_FALSE(prev.PackConfirmationState);
}

}  // namespace
}  // namespace ombrel::app
