#include "app/profiles/profile_bindings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::StoreFixture;

TEST(ProfileBindingsTest, TheUICreatesReadsUpdatesAndDeletes) {
  StoreFixture f;
  f.Start();
  platform::BridgeTable table;
  BindProfileService(table, f.store);
  json created = table.Call("ProfileService", "CreateProfile", json::array({"Mine", "Game", "custom"})).value();
  const std::string id = created["id"];
  EXPECT_EQ(created["gameAssociationId"], "custom:" + id);
  EXPECT_EQ(table.Call("ProfileService", "GetProfile", json::array({"nope"})).value(), nullptr);

  created["name"] = "Renamed";
  ASSERT_TRUE(table.Call("ProfileService", "UpdateProfile", json::array({created})));
  json list = table.Call("ProfileService", "GetProfiles", json::array()).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Renamed");
  EXPECT_FALSE(list[0].contains("watchers"));

  // Unowned: no watchers, an empty list; a set with no categories comes back with [].
  EXPECT_EQ(table.Call("ProfileService", "GetWatchers", json::array({id})).value(), json::array());
  json set = table.Call("ProfileService", "CreateBindingSet",
                        json::array({id, {{"name", "Combat"}}})).value();
  EXPECT_EQ(set["categories"], json::array());

  auto bad = table.Call("ProfileService", "UpdateProfile", json::array({{{"id", id}, {"name", 5}}}));
  EXPECT_FALSE(bad);
  ASSERT_TRUE(table.Call("ProfileService", "DeleteProfile", json::array({id})));
  EXPECT_EQ(table.Call("ProfileService", "GetProfiles", json::array()).value(), json::array());
}

}  // namespace
}  // namespace ombrel::app
