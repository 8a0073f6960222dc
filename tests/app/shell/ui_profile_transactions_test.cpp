// The UI's profile calls as the application binds them: a change the running engine must follow
// goes through the App, so deleting the running profile takes it off the engine first and an
// edit of its binding set reaches the engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/profiles/profile_bindings.h"
#include "app/shell/bridge/app_bindings.h"
#include "app_profile_fixture.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using shell_test::AppProfileFixture;

struct UITable : AppProfileFixture {
  platform::BridgeTable table;
  UITable() {
    BindApp(table, app);
    BindProfileService(table, store.store, [this](const std::string& id, const std::function<base::Error()>& m) {
      return app.mutateProfileRuntimeAware(id, m);
    });
  }
};

TEST(UIProfileTransactionsTest, TheRunningProfileLeavesTheEngineOnlyThroughTheApp) {
  UITable f;
  f.RunA();
  auto direct = f.table.Call("ProfileService", "DeleteProfile", json::array({"a"}));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().Message(), "unknown method ProfileService.DeleteProfile");
  EXPECT_EQ(f.engine->now.profile, "a");

  // Deleting another profile leaves the running one alone; deleting the running one takes it
  // off the engine.
  ASSERT_TRUE(f.table.Call("App", "DeleteProfile", json::array({"b"})));
  EXPECT_EQ(f.engine->now.profile, "a");
  EXPECT_EQ(f.storedActive(), "a");
  ASSERT_TRUE(f.table.Call("App", "DeleteProfile", json::array({"a"})));
  EXPECT_EQ(f.engine->now.profile, "");
  EXPECT_EQ(f.store.store.GetProfiles().size(), 0u);
}

TEST(UIProfileTransactionsTest, AnEditOfTheRunningProfilesBindingSetReachesTheEngine) {
  UITable f;
  f.RunA();
  json set = f.table.Call("ProfileService", "CreateBindingSet", json::array({"a", {{"name", "Combat"}}})).value();
  set["name"] = "Combat 2";
  f.engine->calls.clear();
  ASSERT_TRUE(f.table.Call("ProfileService", "UpdateBindingSet", json::array({"a", set})));
  EXPECT_EQ(f.engine->calls, (std::vector<std::string>{"SetProfile:a"}));
  // A profile that does not run changes in the store only.
  json other = f.table.Call("ProfileService", "CreateBindingSet", json::array({"b", {{"name", "Flight"}}})).value();
  f.engine->calls.clear();
  ASSERT_TRUE(f.table.Call("ProfileService", "DeleteBindingSet", json::array({"b", other["id"]})));
  EXPECT_TRUE(f.engine->calls.empty());
}

}  // namespace
}  // namespace ombrel::app
