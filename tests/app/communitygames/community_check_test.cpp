// Update checks, safety withdrawals and the start-up reconciliation.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/gamelibrary/runtime_games.h"
#include "community_fixture.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

class CommunityCheckTest : public CommunityServiceTest {
 protected:
  std::string answer(const std::string& status, const std::string& release = "") {
    std::string entry = R"({"packageId":"pkg","status":")" + status + "\"";
    if (!release.empty()) entry += R"(,"release":)" + release;
    return R"({"updates":[)" + entry + "}]}";
  }
  CommunityInstallation installation(CommunityGameService& s) {
    auto list = s.GetInstallations();
    return list.empty() ? CommunityInstallation{} : list[0];
  }
};

TEST_F(CommunityCheckTest, NoSubscriptionsSendNothing) {
  auto [list, err] = service()->CheckUpdates();
  EXPECT_FALSE(err);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(registry.requestCount(), 0u);
}

TEST_F(CommunityCheckTest, WithdrawalIsSavedAndRemovesTheLayerButKeepsTheUsersLayers) {
  auto s = service();
  ASSERT_TRUE(s->Install("pkg").has_value());
  const std::string game = communityGameID("pkg");
  std::vector<std::string> stopped;
  definitions->setEmergencyCommunityStop([&](const std::string& id) {
    stopped.push_back(id);
    return base::Error{};
  });
  // A layer of the user's own above the pack.
  auto stack = *definitions->GetDefinitions(game);
  GameDefinitionLayer mine = stack.Layers[0];
  mine.ID = "local-mine";
  mine.Name = "Mine";
  mine.Source = "local";
  stack.Layers.insert(stack.Layers.begin(), mine);
  ASSERT_TRUE(definitions->SaveDefinitions(stack).has_value());

  registry.checkReply = answer("revoked");
  auto [list, err] = s->CheckUpdates();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Status, "revoked");
  EXPECT_EQ(list[0].Error, "This release was withdrawn for safety");
  EXPECT_EQ(readText(registryDir() / "revocations.json"), R"({"pkg/r1":true})");
  EXPECT_EQ(stopped, std::vector<std::string>{game});
  const json file = json::parse(readText(gameFile("pkg")));
  ASSERT_EQ(file["layers"].size(), 1u);
  EXPECT_EQ(file["layers"][0]["id"], "local-mine");
  EXPECT_FALSE(file.contains("communityPack"));
  EXPECT_TRUE(runtimeEffectiveGameConfig(game).first.Disabled);

  // A later "current" does not bring the withdrawn release back.
  registry.checkReply = answer("current");
  EXPECT_EQ(s->CheckUpdates().first[0].Status, "revoked");
  EXPECT_EQ(s->Rollback("pkg", "r1").error().Message(), "community release is known revoked");
}

// Two services on one registry folder, as two programs on one configuration folder: each was
// built before the other saved anything, and neither's save drops the other's subscription or
// withdrawal.
TEST_F(CommunityCheckTest, TwoServicesOnOneFolderKeepEachOthersWithdrawals) {
  auto first = service();
  auto second = service();
  ASSERT_TRUE(first->Install("pkg").has_value());
  ASSERT_TRUE(second->Install("other").has_value());
  EXPECT_EQ(json::parse(readText(registryDir() / "subscriptions.json"))["installations"].size(), 2u);
  registry.checkReply = answer("revoked");
  ASSERT_FALSE(first->CheckUpdates().second);
  registry.checkReply = R"({"updates":[{"packageId":"other","status":"revoked"}]})";
  ASSERT_FALSE(second->CheckUpdates().second);
  EXPECT_EQ(readText(registryDir() / "revocations.json"), R"({"other/r1":true,"pkg/r1":true})");
  const json subscriptions = json::parse(readText(registryDir() / "subscriptions.json"));
  EXPECT_EQ(subscriptions["installations"]["pkg"]["status"], "revoked");
  EXPECT_EQ(subscriptions["installations"]["other"]["status"], "revoked");
}

TEST_F(CommunityCheckTest, WithdrawalWithAReplacementInstallsIt) {
  auto s = service();
  ASSERT_TRUE(s->Install("pkg").has_value());
  registry.checkReply = answer("revoked", registry.releaseJson("pkg", "r2"));
  auto [list, err] = s->CheckUpdates();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(list[0].Status, "installed");
  EXPECT_EQ(list[0].Release.ID, "r2");
  EXPECT_FALSE(runtimeEffectiveGameConfig(communityGameID("pkg")).first.Disabled);
}

TEST_F(CommunityCheckTest, AnswersAboutAChangedSubscriptionAreDropped) {
  auto s = service();
  ASSERT_TRUE(s->Install("pkg").has_value());
  registry.checkReply = answer("revoked");
  // The check holds no lock of the service while its request is in flight.
  registry.onCheck = [&] { EXPECT_FALSE(s->Uninstall("pkg")); };
  auto [list, err] = s->CheckUpdates();
  EXPECT_FALSE(err);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(std::filesystem::exists(registryDir() / "revocations.json"));
}

TEST_F(CommunityCheckTest, UpdatesAreAdoptedOnlyWhenThisClientMayUseThem) {
  auto s = service();
  ASSERT_TRUE(s->Install("pkg").has_value());
  registry.minClient = "9.0.0";
  registry.checkReply = answer("update_available", registry.releaseJson("pkg", "r2"));
  auto [held, err] = s->CheckUpdates();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(held[0].Status, "incompatible");
  EXPECT_EQ(held[0].Error, "Update held; last safe release retained");
  EXPECT_EQ(held[0].Release.ID, "r1");
  EXPECT_FALSE(runtimeEffectiveGameConfig(communityGameID("pkg")).first.Disabled);

  // An offered release whose content differs from the digest the answer names is held.
  registry.minClient = "1.0.0";
  json tampered = json::parse(registry.releaseJson("pkg", "r2"));
  tampered["digest"] = std::string(64, 'a');
  registry.checkReply = answer("update_available", tampered.dump());
  EXPECT_EQ(s->CheckUpdates().first[0].Status, "update_held");

  registry.checkReply = answer("update_available", registry.releaseJson("pkg", "r2"));
  auto [updated, err2] = s->CheckUpdates();
  EXPECT_EQ(updated[0].Status, "installed");
  EXPECT_EQ(updated[0].Release.ID, "r2");
  std::lock_guard l(registry.mu);
  EXPECT_EQ(registry.attempts.back(), "");  // updates are not counted downloads
}

TEST_F(CommunityCheckTest, UpdatesAfterTheAdoptionWindowAreLeftForTheNextCheck) {
  adjust = [](CommunityGameServiceOptions& o) { o.adoptionWindow = std::chrono::nanoseconds(0); };
  auto s = service();
  ASSERT_TRUE(s->Install("pkg").has_value());
  registry.checkReply = answer("update_available", registry.releaseJson("pkg", "r2"));
  EXPECT_EQ(s->CheckUpdates().first[0].Release.ID, "r1");
  EXPECT_EQ(installation(*s).Status, "installed");
}

TEST_F(CommunityCheckTest, RestartWithTheCachedContentDeletedShowsTheUnavailableText) {
  ASSERT_TRUE(service()->Install("pkg").has_value());
  std::filesystem::remove(registryDir() / "content" / (registry.digest() + ".json"));
  auto restarted = service();
  base::Error err = restarted->startup(base::Context::Background());
  ASSERT_TRUE(err);
  const CommunityInstallation r = installation(*restarted);
  EXPECT_EQ(r.Status, "unavailable");
  EXPECT_EQ(r.Error, "Verified cached release is unavailable; restore a safe release before use");
  EXPECT_TRUE(runtimeEffectiveGameConfig(communityGameID("pkg")).first.Disabled);
  // Reinstalling makes the game usable again.
  ASSERT_TRUE(restarted->Install("pkg").has_value());
  EXPECT_FALSE(runtimeEffectiveGameConfig(communityGameID("pkg")).first.Disabled);
}

TEST_F(CommunityCheckTest, RestartRebuildsLostWithdrawalsAndRefusesAlteredCaches) {
  auto s = service();
  ASSERT_TRUE(s->Install("pkg").has_value());
  registry.checkReply = answer("revoked");
  ASSERT_FALSE(s->CheckUpdates().second);
  std::filesystem::remove(registryDir() / "revocations.json");
  ASSERT_FALSE(service()->startup(base::Context::Background()));
  EXPECT_EQ(readText(registryDir() / "revocations.json"), R"({"pkg/r1":true})");

  // One changed byte of a cached release that still decodes.
  ASSERT_TRUE(service()->Install("other").has_value());
  const auto content = registryDir() / "content" / (registry.digest() + ".json");
  std::string bytes = readText(content);
  bytes[bytes.find("Fleet pack")] = 'f';
  std::ofstream(content, std::ios::trunc) << bytes;
  base::Error err = service()->startup(base::Context::Background());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("cached community release integrity mismatch"), std::string::npos) << err.Message();
}

TEST_F(CommunityCheckTest, IncompatibleInstalledReleaseLosesItsLayerAtStartup) {
  ASSERT_TRUE(service()->Install("pkg").has_value());
  adjust = [](CommunityGameServiceOptions& o) { o.clientVersion = "0.9.0"; };
  auto older = service();
  EXPECT_FALSE(older->startup(base::Context::Background()));
  const CommunityInstallation r = installation(*older);
  EXPECT_EQ(r.Status, "incompatible");
  EXPECT_EQ(r.Error, "Installed release requires a compatible client version");
  EXPECT_TRUE(json::parse(readText(gameFile("pkg")))["layers"].empty());
}

TEST_F(CommunityCheckTest, SaveDuringReconciliationStillPausesTheProfile) {
  ASSERT_TRUE(service()->Install("pkg").has_value());
  auto local = definitions->CreateGame("Mine");
  ASSERT_TRUE(local.has_value());
  std::vector<std::string> paused;
  std::mutex pausedMu;
  const GameDefinitionService::CommunityMutation pause = [&](const std::string& id, const std::vector<std::string>&,
                                                             const std::function<base::Error()>& commit,
                                                             const std::function<base::Error()>&) {
    {
      std::lock_guard l(pausedMu);
      paused.push_back(id);
    }
    return commit();
  };
  definitions->setCommunityMutation(pause);
  // The user's save arrives while the reconciliation runs; it waits for the replacement in
  // progress and then goes through the profile pause as every save does.
  std::thread save;
  class StartEvents final : public EventEmitter {
   public:
    std::function<void()> onEmit;
    void Emit(std::string_view, std::string_view) override {
      if (onEmit) std::exchange(onEmit, nullptr)();
    }
  };
  auto events = std::make_shared<StartEvents>();
  auto restarted = std::make_shared<GameDefinitionService>(defaults, dir.path() / "game-definitions", &random);
  restarted->setCommunityMutation(pause);
  ASSERT_FALSE(restarted->startup(events));
  events->onEmit = [&] {
    save = std::thread([&, stack = *local] { EXPECT_TRUE(restarted->SaveDefinitions(stack).has_value()); });
  };
  definitions = restarted;
  ASSERT_FALSE(service()->startup(base::Context::Background()));
  save.join();
  std::lock_guard l(pausedMu);
  EXPECT_EQ(paused, std::vector<std::string>{local->GameID});  // the save, not the reconciliation
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// Discovery admission reads the same record as composition: "incompatible" leaves the game in
// use while its installed release is one this client may use; "revoked" does not.
TEST_F(CommunityCheckTest, DiscoveryAdmissionFollowsTheInstalledReleaseOfAnIncompatibleRecord) {
  auto s = service();
  ASSERT_TRUE(s->Install("pkg").has_value());
  const std::string id = communityGameID("pkg");
  auto admittedWith = [&](const std::string& status, const std::string& min_client) {
    nlohmann::json file = nlohmann::json::parse(readText(gameFile("pkg")));
    nlohmann::json record = file["community"].is_string() ? nlohmann::json::parse(file["community"].get<std::string>())
                                                          : file["community"];
    record["status"] = status;
    record["release"]["minClientVersion"] = min_client;
    file["community"] = record;
    std::ofstream(gameFile("pkg")) << file.dump();
    auto restarted = std::make_shared<GameDefinitionService>(defaults, dir.path() / "game-definitions", &random);
    EXPECT_FALSE(restarted->startup(nullptr));
    auto held = restarted->lockForDiscoveryAdmission();
    return restarted->discoveryResourceAdmittedLocked(id);
  };
  EXPECT_TRUE(admittedWith("installed", ""));
  EXPECT_TRUE(admittedWith("incompatible", "0.0.1"));
  EXPECT_FALSE(admittedWith("incompatible", "999.0.0"));
  EXPECT_TRUE(admittedWith("update_held", ""));
  EXPECT_FALSE(admittedWith("revoked", ""));
}

}  // namespace
}  // namespace ombrel::app
