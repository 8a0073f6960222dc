#include "app/profiles/profile_bindings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/records/watcher_config.h"
#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using profiles_test::StoreFixture;

// The store bound to a table; its runtime-aware mutation runs at once and records the profile
// it was for.
struct BoundStore : StoreFixture {
  platform::BridgeTable table;
  std::vector<std::string> mutated;
  BoundStore() {
    BindProfileService(table, store, [this](const std::string& id, const std::function<base::Error()>& mutation) {
      mutated.push_back(id);
      return mutation();
    });
  }
};

TEST(ProfileBindingsTest, TheUICreatesReadsAndEditsBindingSetsThroughTheMutation) {
  BoundStore f;
  f.Start();
  auto& table = f.table;
  auto& mutated = f.mutated;
  json created = table.Call("ProfileService", "CreateProfile", json::array({"Mine", "Game", "custom"})).value();
  const std::string id = created["id"];
  EXPECT_EQ(created["gameAssociationId"], "custom:" + id);
  EXPECT_EQ(table.Call("ProfileService", "GetProfile", json::array({"nope"})).value(), nullptr);

  json list = table.Call("ProfileService", "GetProfiles", json::array()).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Mine");
  EXPECT_FALSE(list[0].contains("watchers"));

  // Unowned: no watchers, an empty list; a set with no categories comes back with [].
  EXPECT_EQ(table.Call("ProfileService", "GetWatchers", json::array({id})).value(), json::array());
  json set = table.Call("ProfileService", "CreateBindingSet",
                        json::array({id, {{"name", "Combat"}}})).value();
  EXPECT_EQ(set["categories"], json::array());

  EXPECT_TRUE(mutated.empty()) << "a new set is not active: nothing to re-apply";

  // Editing or deleting a set may change what the running profile listens for.
  set["name"] = "Combat 2";
  ASSERT_TRUE(table.Call("ProfileService", "UpdateBindingSet", json::array({id, set})));
  EXPECT_EQ(table.Call("ProfileService", "GetBindingSets", json::array({id})).value()[0]["name"], "Combat 2");
  auto bad = table.Call("ProfileService", "UpdateBindingSet", json::array({id, {{"id", set["id"]}, {"name", 5}}}));
  EXPECT_FALSE(bad);
  ASSERT_TRUE(table.Call("ProfileService", "DeleteBindingSet", json::array({id, set["id"]})));
  EXPECT_EQ(mutated, (std::vector<std::string>{id, id}));
  EXPECT_EQ(table.Call("ProfileService", "GetBindingSets", json::array({id})).value(), json::array());
}

// Switching, clearing, updating and deleting profiles change the running engine: the App's
// transactions do them, and the store's own forms are not bound beside them.
TEST(ProfileBindingsTest, NoStoreOperationThatSkipsTheAppsTransactionIsBound) {
  BoundStore f;
  f.Start();
  for (const std::string method :
       {"DeleteProfile", "SetActiveProfile", "ClearActiveProfile", "UpdateProfile", "SetActiveBindingSet"}) {
    EXPECT_FALSE(f.table.Find("ProfileService", method)) << method;
  }
}

// A call whose watcher list is missing or is not a list is refused; it never clears the list.
TEST(ProfileBindingsTest, SaveWatchersRefusesAMissingOrMalformedList) {
  BoundStore f;
  f.Start(profiles_test::FileWith(R"({"id":"p","accountId":"me@example.com"})"));
  f.account.SignIn("u", "me@example.com");
  auto& table = f.table;
  const std::string id = "p";
  base::JsonWriter writer;
  engine::WriteJson(writer, profiles_test::ValidWatcher(id));
  const json watcher = json::parse(writer.Finish().value());
  auto saved = table.Call("ProfileService", "SaveWatchers", json::array({id, json::array({watcher})}));
  ASSERT_TRUE(saved) << saved.error().Message();

  for (const json& args : {json::array({id}), json::array({id, nullptr}), json::array({id, "x"}),
                           json::array({id, watcher})}) {
    auto r = table.Call("ProfileService", "SaveWatchers", args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error().Message(), "argument 2: want a list of watchers") << args.dump();
  }
  EXPECT_EQ(table.Call("ProfileService", "GetWatchers", json::array({id})).value().size(), 1u);
  ASSERT_TRUE(table.Call("ProfileService", "SaveWatchers", json::array({id, json::array()})));
  EXPECT_EQ(table.Call("ProfileService", "GetWatchers", json::array({id})).value(), nullptr);
}

}  // namespace
}  // namespace ombrel::app
