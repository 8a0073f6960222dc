#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::FileWith;
using profiles_test::StoreFixture;
using List = std::vector<std::string>;

BindingSet Set(std::string name, List categories, std::string id = "sent-by-caller") {
  return BindingSet{.ID = std::move(id), .Name = std::move(name), .Description = "d", .Priority = 3,
                    .Categories = NullableList<std::string>(std::move(categories))};
}

TEST(BindingSetsTest, CreateCleansCategoriesAndIgnoresTheCallersID) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p"})"));
  BindingSet a = f.store.CreateBindingSet("p", Set("Combat", {"Combat", "", "Combat", "combat"})).value();
  EXPECT_NE(a.ID, "sent-by-caller");
  EXPECT_EQ(a.ID.size(), 36u);
  EXPECT_EQ(static_cast<List>(a.Categories), (List{"Combat", "combat"}));
  BindingSet b = f.store.CreateBindingSet("p", Set("Combat", {})).value();
  EXPECT_NE(a.ID, b.ID);
  json sets = json::parse(f.fileText())["profiles"][0]["bindingSets"];
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1]["categories"], json::array());
  EXPECT_EQ(f.store.GetAvailableCategories("p"), (List{"Combat", "combat"}));
  EXPECT_TRUE(f.store.GetBindingSets("nope").empty());
  EXPECT_TRUE(f.store.GetAvailableCategories("nope").empty());
  EXPECT_EQ(f.store.CreateBindingSet("nope", Set("x", {})).error().Message(), "profile not found: nope");
}

TEST(BindingSetsTest, UpdateNeedsAnExistingSet) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p","bindingSets":[{"id":"s1","name":"A","categories":["x"]}]})"));
  const std::string before = f.fileText();
  EXPECT_EQ(f.store.UpdateBindingSet("p", Set("B", {}, "")).Message(), "binding set ID is required");
  EXPECT_EQ(f.store.UpdateBindingSet("p", Set("B", {}, "s9")).Message(), "binding set not found: s9");
  EXPECT_EQ(f.fileText(), before);
  ASSERT_FALSE(f.store.UpdateBindingSet("p", Set("B", {"y", "y"}, "s1")));
  BindingSet s = f.store.GetBindingSets("p")[0];
  EXPECT_EQ(s.Name, "B");
  EXPECT_EQ(static_cast<List>(s.Categories), List{"y"});
}

constexpr char kWithSets[] = R"({"id":"p","activeBindingSetId":"s1",
  "bindingSets":[{"id":"s1","name":"A"},{"id":"s2","name":"B"}],
  "bindingFiles":[{"id":"f1","bindingSetId":"s1"},{"id":"f2","bindingSetId":"s2"},{"id":"f3"}]})";

TEST(BindingSetsTest, DeletingTheActiveSetClearsItAndItsFiles) {
  StoreFixture f;
  f.Start(FileWith(kWithSets));
  ASSERT_FALSE(f.store.DeleteBindingSet("p", "s1"));
  Profile p = f.store.GetProfile("p").value();
  EXPECT_EQ(p.ActiveBindingSetID, "");
  ASSERT_EQ(p.BindingSets.size(), 1u);
  EXPECT_EQ(p.BindingSets[0].ID, "s2");
  EXPECT_EQ(p.BindingFiles.size(), 3u);
  EXPECT_EQ(p.BindingFiles[0].BindingSetID, "");
  EXPECT_EQ(p.BindingFiles[1].BindingSetID, "s2");
  EXPECT_EQ(f.store.DeleteBindingSet("p", "s1").Message(), "binding set not found: s1");
}

TEST(BindingSetsTest, FailedSavePutsEverythingBack) {
  StoreFixture f;
  f.Start(FileWith(kWithSets));
  const std::string memory = EncodeProfile(f.store.GetProfile("p").value()).value();
  f.failWrites = true;
  EXPECT_TRUE(f.store.DeleteBindingSet("p", "s1"));
  EXPECT_TRUE(f.store.SetActiveBindingSet("p", "s2"));
  EXPECT_FALSE(f.store.CreateBindingSet("p", Set("C", {})));
  EXPECT_EQ(EncodeProfile(f.store.GetProfile("p").value()).value(), memory);
}

TEST(BindingSetsTest, MakeActive) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p","activeBindingSetId":"gone"},{"id":"q","bindingSets":[{"id":"s"}]})"));
  ASSERT_FALSE(f.store.SetActiveBindingSet("p", ""));
  EXPECT_EQ(f.store.GetProfile("p")->ActiveBindingSetID, "");
  EXPECT_EQ(f.store.SetActiveBindingSet("q", "x").Message(), "binding set not found: x");
  ASSERT_FALSE(f.store.SetActiveBindingSet("q", "s"));
  EXPECT_EQ(json::parse(f.fileText())["profiles"][1]["activeBindingSetId"], "s");
}

TEST(BindingSetsTest, AnotherAccountsProfileIsNotFound) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p","accountId":"other@example.com","bindingSets":[{"id":"s"}]})"));
  f.account.SignIn("u", "me@example.com");
  EXPECT_TRUE(f.store.GetBindingSets("p").empty());
  EXPECT_EQ(f.store.SetActiveBindingSet("p", "s").Message(), "profile not found: p");
}

}  // namespace
}  // namespace ombrel::app
