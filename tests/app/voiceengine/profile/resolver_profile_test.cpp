// What the resolver is given of a profile: converted manual commands, sequence triggers, the
// learned-cache context, and the cache load that needs a signed-in account.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/voiceengine/profile/policy_refresh_fakes.h"
#include "app/voiceengine/profile/profile_runtime_fakes.h"
#include "app/voiceengine/profile/resolver_profile.h"
#include "app/voiceengine/service_test_peer.h"
#include "base/http/http_message.h"
#include "engine/gateway/http_client.h"
#include "engine/resolver/cachefile/fake_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

TEST(ResolverProfileTest, AlwaysConfirmMarksSafetySensitiveCommands) {
  const std::vector<ManualCommand> commands = {
      {.ID = "1", .Phrase = "eject", .Aliases = {"bail"}, .Action = " eject ", .Enabled = true},
      {.ID = "2", .Phrase = "say hi", .Action = "", .ActionType = "tts", .TtsResponse = "hi"},
      {.ID = "3", .Phrase = "gear", .Action = "gear", .Enabled = true}};
  const auto out = convertManualCommands(commands, {"eject ", "  "});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].SafetySensitive);
  EXPECT_EQ(out[0].Aliases, (std::vector<std::string>{"bail"}));
  EXPECT_TRUE(out[1].SafetySensitive);  // a blank entry marks blank actions
  EXPECT_EQ(out[1].TtsResponse, "hi");
  EXPECT_FALSE(out[2].SafetySensitive);
}

TEST(ResolverProfileTest, ManualSequencesAreTriggersWithoutLearnedOnes) {
  Profile p;
  p.Sequences = {{.ID = "m", .TriggerPhrase = "launch", .Source = "", .Enabled = true},
                 {.ID = "l", .TriggerPhrase = "dock", .Source = "learned", .Enabled = true}};
  const auto triggers = profileSequenceTriggers(p);
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(triggers[0].ID, "m");
  EXPECT_EQ(triggers[0].TriggerPhrase, "launch");
}

TEST(ResolverProfileTest, CacheContextTakesTheExecutableActions) {
  vetest::FakeBindings bindings;
  bindings.active["p"] = {{"gear", {.Type = "keyboard", .Key = "G"}}, {"boost", {.Type = "keyboard", .Key = "B"}}};
  Profile p{.ID = "p", .PersonalityID = "calm", .ActiveBindingSetID = "set", .GameID = " game "};
  const resolver::ContextHashInput plain = resolverCacheContext(p, std::nullopt, {});
  EXPECT_EQ(plain.GameID, " game ");  // as stored
  EXPECT_EQ(plain.ActiveSetID, "set");
  EXPECT_FALSE(plain.AvailableActionIDs);

  const resolver::ContextHashInput all = resolverCacheContext(p, std::nullopt, {.bindings = &bindings});
  EXPECT_EQ(all.AvailableActionIDs, (std::set<std::string>{"boost", "gear"}));
  const resolver::ContextHashInput executable =
      resolverCacheContext(p, engine::BindingDefMap{{"gear", {}}}, {.bindings = &bindings});
  EXPECT_EQ(executable.AvailableActionIDs, (std::set<std::string>{"gear"}));
  EXPECT_FALSE(executable.ContentBindings);  // only for games with content
}

TEST(ResolverProfileTest, SignedOutProfileLoadsCommandsAndAnEmptyCache) {
  vetest::RuntimeFixture f;
  auto fast = resolver::NewFastTrackResolver(std::make_shared<resolver::FakeCacheStore>(), nullptr, nullptr);
  VoiceEngineServiceTestPeer::runtime(f.svc).resolver = fast;
  Profile p{.ID = "p1"};
  p.ManualCommands = {{.ID = "c", .Phrase = "open map", .Action = "map", .Enabled = true}};
  p.Sequences = {{.ID = "seq", .TriggerPhrase = "launch now", .Source = "manual", .Enabled = true}};
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    f.svc.profiles().loadResolverProfileWithAuthorityLocked(p);  // no account: nothing to load the cache for
  }
  EXPECT_EQ(fast->ResolveExactManual("open map", "p1", "").Action, "map");
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    VoiceEngineServiceTestPeer::clearResolverProfileLocked(f.svc);
  }
  EXPECT_FALSE(fast->ResolveExactManual("open map", "p1", "").Matched);
  static_cast<void>(fast->Close());
}

// After a sign-in change: the running profile stays when the new account can read it, is
// cleared when it cannot; with no engine running the stored active profile's watchers start.
TEST(ResolverProfileTest, AccountChangeReconcilesTheActiveProfile) {
  vetest::RuntimeFixture f;
  f.Add({.ID = "flight", .Name = "Flight"});
  f.Add({.ID = "ground", .Name = "Ground"});
  f.watchers->byProfile["ground"] = {vetest::Watcher("w-ground", true)};
  f.profiles->activeID = "ground";
  f.svc.profiles().reconcileProfileForAuthTransition(1);
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-ground"}));

  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  f.svc.profiles().reconcileProfileForAuthTransition(2);
  EXPECT_EQ(f.Published().profileID, "flight");

  f.profiles->hiddenIDs = {"flight"};
  f.svc.profiles().reconcileProfileForAuthTransition(3);
  EXPECT_EQ(f.Published().profileID, "");
}

// The filler-qualification harness as the reconciliation marks it: for each mark, whether the
// service's lock was free at that moment (asked from another thread, since the marking thread
// may be the holder).
class MarkingHarness final : public engineFillerQualification {
 public:
  explicit MarkingHarness(std::mutex& serviceMu) : serviceMu_(serviceMu) {}
  void setPipeline(std::shared_ptr<engine::Pipeline>) override {}
  bool Available() override { return true; }
  nlohmann::json StatusWithoutAdmission() override { return nlohmann::json::object(); }
  std::optional<nlohmann::json> admissionSnapshot() override { return std::nullopt; }
  void beginOwnerTransition() override { Mark("begin"); }
  void finishOwnerTransitionLocked() override { Mark("finish"); }

  std::vector<std::pair<std::string, bool>> Marks() {
    std::lock_guard lk(mu_);
    return marks_;
  }

 private:
  void Mark(std::string what) {
    const bool free = std::async(std::launch::async, [this] {
                        if (!serviceMu_.try_lock()) return false;
                        serviceMu_.unlock();
                        return true;
                      }).get();
    std::lock_guard lk(mu_);
    marks_.emplace_back(std::move(what), free);
  }
  std::mutex& serviceMu_;
  std::mutex mu_;
  std::vector<std::pair<std::string, bool>> marks_;
};

class NoTokens final : public gateway::TokenProvider {
 public:
  std::string AccessToken() override { return {}; }
  base::Result<std::string> RefreshToken() override { return std::string(); }
};

class NoServer final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    return base::HttpResponse{500, {}, "{}", req.url};
  }
};

// The reconciliation opens the harness's owner transition and drops the old account's commands
// before it waits for the lock (so even while another operation holds it), closes the
// transition before it lets the lock go, and restarts streaming for the new account.
TEST(ResolverProfileTest, AccountChangeMarksTheTransitionAndDropsCommandsFirst) {
  vetest::RuntimeFixture f;
  f.Add({.ID = "flight", .Name = "Flight"});
  auto harness = std::make_shared<MarkingHarness>(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
  VoiceEngineServiceTestPeer::wiring(f.svc).fillerQualification = harness;
  auto client = std::make_shared<gateway::HTTPClient>(gateway::Config{.BaseURL = "http://127.0.0.1:9/v1"},
                                                      std::make_shared<NoTokens>(),
                                                      std::make_shared<NoServer>());
  f.Run();
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    f.svc.setGatewayClientLocked(client, "http://127.0.0.1:9/v1");
  }
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  engine::PipelineTestPeer peer(*f.pipeline);
  while (peer.TakeSpeechCancel()) {
  }

  std::thread reconcile;
  {
    std::unique_lock held(VoiceEngineServiceTestPeer::runtime(f.svc).mu);  // another operation of the service is under way
    reconcile = std::thread([&] { f.svc.profiles().reconcileProfileForAuthTransition(7); });
    bool dropped = false;
    for (int i = 0; i < 4000 && !(dropped = peer.TakeSpeechCancel()); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(harness->Marks(), (std::vector<std::pair<std::string, bool>>{{"begin", false}}));
  }
  reconcile.join();
  EXPECT_EQ(harness->Marks(), (std::vector<std::pair<std::string, bool>>{{"begin", false}, {"finish", false}}));
  EXPECT_EQ(f.Published().profileID, "flight");
  for (int i = 0; i < 4000 && f.shell.Payloads("streaming-status").empty(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(f.shell.Payloads("streaming-status").empty());
  std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
  EXPECT_TRUE(VoiceEngineServiceTestPeer::streamingStatus(f.svc).streamingMonitorCancel);
}

// The profile that stays after the account change gets a policy refresh of the new account.
TEST(ResolverProfileTest, AccountChangeRefreshesThePolicyForTheNewAccount) {
  vetest::PolicyRuntime f;
  f.Add({.ID = "flight", .Name = "Flight"});
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  ASSERT_TRUE(f.WaitPolicy(vetest::PolicyID('a')));
  f.account->SignIn("u2", "u2@example.test", "tok-2");
  f.svc.profiles().reconcileProfileForAuthTransition(2);
  ASSERT_EQ(f.gateway->WaitCalls(2), 2u);
  EXPECT_EQ(f.gateway->Calls()[1].token, "tok-2");
  EXPECT_EQ(f.gateway->Calls()[1].request.GameID, "profile:flight");
  ASSERT_TRUE(f.WaitPolicy(vetest::PolicyID('b')));
}

}  // namespace
}  // namespace ombrel::app
