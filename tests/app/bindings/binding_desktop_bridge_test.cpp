// The binding desktop service as the UI reaches it through the bridge table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bindings/binding_desktop_bridge.h"
#include "app/bindings/binding_desktop_fakes.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using json = nlohmann::json;

TEST(BindingDesktopBridge, CallsReachTheService) {
  ombrel::testing::TempDir dir;
  auto store = std::make_shared<testing::FakeBindingProfiles>();
  store->Put({.ID = "p"});
  BindingDesktopService service(BindingDesktopServiceOptions{.configDir = dir.path(), .profiles = store});
  platform::BridgeTable table;
  BindBindingDesktopService(table, service);
  auto call = [&](const char* method, json args) { return table.Call("BindingDesktopService", method, args); };

  base::Result<json> created =
      call("CreateBindingSet", json::array({"p", {{"name", "Combat"}, {"priority", 2}, {"categories", {"weapons"}}}}));
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(*created, (json{{"id", "set-1"}, {"name", "Combat"}, {"description", ""}, {"priority", 2},
                            {"categories", {"weapons"}}}));
  EXPECT_EQ(*call("GetAvailableCategories", json::array({"p"})), json({"weapons"}));
  EXPECT_EQ(*call("SetActiveBindingSet", json::array({"p", "set-1"})), nullptr);
  EXPECT_EQ(store->Get("p")->ActiveBindingSetID, "set-1");
  EXPECT_EQ(call("SetActiveBindingSet", json::array({"q", "set-1"})).error().Message(), "profile not found: q");

  base::Result<json> written = call("WriteGeneratedBindingFile", json::array({"p", "My Binds.yaml", "a: 1\n"}));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (dir / "bindings/generated/p/My-Binds.yaml").string());

  ombrel::testing::WriteFile(dir / "x.bin", "\x01\x02");
  base::Result<json> parsed = call("ParseFile", json::array({(dir / "x.bin").string(), "", ""}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (json{{"actionCount", 0}, {"categories", nullptr}, {"format", "unknown"}, {"parserType", "llm"},
                           {"error", "unsupported format \u2014 use AI parsing or try a different file"}}));
  EXPECT_EQ(call("ParseFileLLM", json::array({"f", ""})).error().Message(), "LLM parsing requires auth context");
  EXPECT_EQ(*call("GetScopedEffectiveActions", json::array({"p"})), json::array());

  EXPECT_EQ(call("DeleteBindingSet", json::array({"p"})).error().Message(), "argument 2 is missing");
  EXPECT_EQ(call("DeleteBindingSet", json::array({"p", 5})).error().Message(), "argument 2 must be a string");
  EXPECT_EQ(call("CreateBindingSet", json::array({"p", {{"priority", "high"}}})).error().Message(),
            "binding set: priority: expected an integer");
}

TEST(BindingDesktopBridge, ProfilesFromTheUI) {
  base::Result<BindingProfile> p = bindingProfileFromJson(json::parse(R"({
    "id": "p", "gameId": "elite", "includeGameDefaults": true, "gameDefaultsOrder": 3,
    "activeBindingSetId": null, "voiceId": "ignored",
    "bindingFiles": [{"id": "f", "filePath": "/g/keys.binds", "parserType": "llm", "order": 2, "enabled": true}],
    "bindingSets": [{"id": "s", "name": "All"}]})"));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->GameID, "elite");
  EXPECT_TRUE(p->IncludeGameDefaults);
  EXPECT_EQ(p->GameDefaultsOrder, 3);
  ASSERT_EQ(p->BindingFiles.size(), 1u);
  EXPECT_EQ(p->BindingFiles[0].FilePath, "/g/keys.binds");
  EXPECT_EQ(p->BindingFiles[0].Order, 2);
  EXPECT_TRUE(p->BindingFiles[0].Enabled);
  ASSERT_EQ(p->BindingSets.size(), 1u);
  EXPECT_EQ(p->BindingSets[0].Name, "All");

  EXPECT_EQ(bindingProfileFromJson(json::parse(R"({"bindingFiles": [{"enabled": "yes"}]})")).error().Message(),
            "profile: bindingFiles: enabled: expected a boolean");
  EXPECT_EQ(bindingProfileFromJson(json::array()).error().Message(), "profile: expected an object");
}

}  // namespace
}  // namespace ombrel::app
