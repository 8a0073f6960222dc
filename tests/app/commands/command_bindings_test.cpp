// The command services as the UI reaches them: arguments by position, records as JSON,
// errors passed through.
#include "app/commands/command_bindings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/cache_service.h"
#include "command_fakes.h"
#include "engine/resolver/cachefile/fake_cache_store.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

TEST(CommandBindingsTest, TheUIsCallsReachTheServices) {
  auto account = std::make_shared<testing::FakeCommandAccount>();
  auto profiles = std::make_shared<testing::FakeProfiles>();
  account->SignIn("u1", "", "t1");
  const std::string id = "6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f";
  profiles->Save({id, "Ship", {testing::Manual("g", "lower the landing gear")}, {}}, false);

  auto store = std::make_shared<resolver::FakeCacheStore>();
  resolver::CacheFile file;
  resolver::CacheEntry e;
  e.Phrase = "gear";
  e.Action = "gear_down";
  file.Entries = {e};
  store->Put({"u1", id}, file);
  CacheService cache(account);
  cache.Wire(nullptr, nullptr, store);

  ::ombrel::testing::TempDir dir;
  CorrectionService corrections(account, profiles);
  corrections.Wire(nullptr, std::make_shared<resolver::FileCorrectionStore>(dir.path()), nullptr);
  corrections.setCorrectionPolicyProvider([] { return CorrectionPolicy{"ctx", "pol"}; });
  corrections.setCorrectionPolicyMutationGate(
      [](const std::string&, const std::string&, const std::function<void()>& change) {
        change();
        return true;
      });

  ManualIndexServiceOptions o;
  o.enabled = true;
  ManualCommandIndexService index(account, profiles, nullptr, o);

  platform::BridgeTable table;
  BindCacheService(table, cache);
  BindCorrectionService(table, corrections);
  BindManualCommandIndexService(table, index);

  auto entries = table.Call("CacheService", "GetCacheEntries", json::array({id}));
  ASSERT_TRUE(entries) << entries.error().Message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0]["phrase"], "gear");
  json edited = (*entries)[0];
  edited["phrase"] = "wheels";
  ASSERT_TRUE(table.Call("CacheService", "UpdateCacheEntry", json::array({id, "gear", edited})));
  EXPECT_EQ(store->Get({"u1", id})->Entries.at(0).Phrase, "wheels");
  EXPECT_EQ(table.Call("CacheService", "GetCacheStats", json::array({id}))->at("entryCount"), 1);
  EXPECT_EQ(table.Call("CacheService", "GetRebuildStatus", json::array({"p9"}))->at("profileId"), "p9");
  EXPECT_FALSE(table.Call("CacheService", "DeleteCacheEntry", json::array({id})));  // no phrase

  ASSERT_TRUE(table.Call("CorrectionService", "SubmitCorrection",
                         json::array({id, "Gear!", "a", "b", "single_action", "", "pol"})));
  auto listed = table.Call("CorrectionService", "GetCorrections", json::array({id}));
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["canonical_phrase"], "gear");
  auto refused = table.Call("CorrectionService", "GetCorrections", json::array({"../x"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid profile ID \"../x\"");

  auto status = table.Call("ManualCommandIndexService", "GetProfileStatus", json::array({id}));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, json({{"profileId", id},
                           {"profileName", "Ship"},
                           {"state", "missing"},
                           {"hasManualCommands", true}}));
  EXPECT_EQ(*table.Call("ManualCommandIndexService", "GetStartupFailures", json::array()),
            json::array());
}

}  // namespace
}  // namespace ombrel::app
