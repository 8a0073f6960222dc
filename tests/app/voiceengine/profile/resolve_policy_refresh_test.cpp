// The resolve-language policy refresh: the request and input context it builds, when a
// snapshot answers and stays fresh, the fence on commits, and the pace of its refetches.
#include <gtest/gtest.h>

#include <thread>

#include "app/voiceengine/profile/policy_refresh_fakes.h"
#include "app/voiceengine/profile/resolve_policy_refresh.h"
#include "app/voiceengine/service_test_peer.h"
#include "base/time/fake_clock.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

Settings English() {
  Settings s;
  s.Engine.Language = "en";
  return s;
}

TEST(ResolvePolicyRequestTest, InputContextFollowsTheProcessorAndTheSettingsLanguage) {
  const Settings en = English();
  EXPECT_EQ(effectiveInputContextID("processor-c", en), vetest::kEnglishProcessorC);
  EXPECT_EQ(effectiveInputContextID("processor-a", en),
            "si1_e4b755d647fd6582ff281e02466a28c43453ce6029d4726dbb422a170fe0f9c1");
  EXPECT_EQ(effectiveInputContextID("zipformer-streaming", en), effectiveInputContextID("processor-a", en));
  for (const std::string unknown : {"", "Processor-A", "whisper"}) {
    EXPECT_EQ(effectiveInputContextID(unknown, en), vetest::kEnglishProcessorC) << unknown;
  }
  Settings de = en;
  de.Engine.Language = "de";
  EXPECT_NE(effectiveInputContextID("processor-c", de), vetest::kEnglishProcessorC);

  // The speech locale follows the running recogniser; the input context stays with the settings.
  Profile p{.ID = "p1"};
  const gateway::ResolvePolicyRequest running = resolvePolicyRequestForRuntime(p, {}, "fr", "processor-c", en);
  EXPECT_EQ(running.GameID, "profile:p1");
  EXPECT_EQ(running.SpeechLocale, "fr-FR");
  EXPECT_EQ(running.InputContextID, vetest::kEnglishProcessorC);
  EXPECT_EQ(resolvePolicyRequestForRuntime(p, {}, "  ", "processor-c", de).SpeechLocale, "de-DE");
  EXPECT_EQ(resolvePolicyRequestForRuntime(p, {}, "xx", "processor-c", de).SpeechLocale, "en-US");

  // A game whose content cannot be had asks for no policy at all.
  p.GameID = "local-homebrew";
  const gateway::ResolvePolicyRequest none = resolvePolicyRequestForRuntime(p, {}, "en", "processor-c", en);
  EXPECT_TRUE(none.GameID.empty() && none.SpeechLocale.empty() && none.InputContextID.empty());
}

TEST(ResolvePolicyRequestTest, SnapshotsAnswerTheirOwnRequestWhileFresh) {
  const gateway::ResolvePolicyRequest want = vetest::PolicyRuntime::EnglishRequest("p1");
  const gateway::ResolvePolicySnapshot five = vetest::PolicyFor(want, 'a', 5 * 60 * 1000);
  EXPECT_TRUE(resolvePolicyMatchesRequest(five, want));
  gateway::ResolvePolicySnapshot other = five;
  other.ResponseLocale = "de-DE";
  EXPECT_FALSE(resolvePolicyMatchesRequest(other, want));
  gateway::ResolvePolicySnapshot invalid = five;
  invalid.RefreshAfterMs = 0;
  EXPECT_FALSE(resolvePolicyMatchesRequest(invalid, want));

  const base::Time now = base::Time::FromUnix(1'800'000'000);
  struct Case {
    const char* name;
    base::Time fetched;
    gateway::ResolvePolicySnapshot snapshot;
    bool has, fresh;
  };
  for (const Case& c : std::vector<Case>{{"four minutes old", now.Add(-4min), five, true, true},
                                         {"six minutes old", now.Add(-6min), five, true, false},
                                         {"fetched in the future", now.Add(1s), five, false, false},
                                         {"no fetch time", base::Time(), five, false, false},
                                         {"invalid", now.Add(-1min), invalid, false, false}}) {
    const auto [until, fresh] = resolvePolicyFreshUntil(c.fetched, now, c.snapshot);
    EXPECT_EQ(until.has_value(), c.has) << c.name;
    EXPECT_EQ(fresh, c.fresh) << c.name;
    if (until) {
      EXPECT_EQ(until->Sub(c.fetched), 5min) << c.name;
    }
  }
}

// A commit lands only for the current refresh of an account that is still signed in: the
// answer of a refresh replaced while it fetched is refused even though it is valid.
TEST(ResolvePolicyRefreshTest, CommitsAreFencedBySequenceAndAccount) {
  vetest::PolicyRuntime f;
  f.Add({.ID = "p1", .Name = "P1"});
  f.gateway->open = false;  // the queued task holds its fetch
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("p1"));

  resolvePolicyRefresh stale;
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::policyRefreshMu(f.svc));
    stale.sequence = VoiceEngineServiceTestPeer::policyRefreshSequence(f.svc) - 1;
  }
  stale.origin = captureCacheOperationAuthority(f.account.get(), "p1").value();
  stale.request = vetest::PolicyRuntime::EnglishRequest("p1");
  resolvePolicyRefresh current = stale;
  current.sequence = stale.sequence + 1;
  const gateway::ResolvePolicySnapshot answer = vetest::PolicyFor(stale.request, '7');

  EXPECT_FALSE(VoiceEngineServiceTestPeer::commitResolvePolicySnapshot(f.svc, std::nullopt, stale, answer));
  EXPECT_FALSE(VoiceEngineServiceTestPeer::clearResolvePolicyIfCurrent(f.svc, stale));
  gateway::ResolvePolicySnapshot elsewhere = answer;
  elsewhere.GameID = "profile:p2";
  EXPECT_FALSE(VoiceEngineServiceTestPeer::commitResolvePolicySnapshot(f.svc, std::nullopt, current, elsewhere));
  EXPECT_EQ(f.Policy().InputPolicyID, "");
  EXPECT_TRUE(VoiceEngineServiceTestPeer::commitResolvePolicySnapshot(f.svc, std::nullopt, current, answer));
  EXPECT_EQ(f.Policy().InputPolicyID, vetest::PolicyID('7'));
  EXPECT_TRUE(VoiceEngineServiceTestPeer::clearResolvePolicyIfCurrent(f.svc, current));
  EXPECT_EQ(f.Policy().InputPolicyID, "");

  f.account->SignIn("u2", "u2@example.test", "tok-2");
  EXPECT_FALSE(VoiceEngineServiceTestPeer::commitResolvePolicySnapshot(f.svc, std::nullopt, current, answer));
  EXPECT_EQ(f.Policy().InputPolicyID, "");
}

// A committed snapshot is fetched again before its end: after R - min(R/2, 10 s). Signing out
// ends the task at its next check without clearing what it installed.
TEST(ResolvePolicyRefreshTest, RefetchesAheadOfExpiryUntilTheAccountChanges) {
  struct Case {
    int64_t refreshMs;
    std::chrono::milliseconds wait;
  };
  for (const Case& c : std::vector<Case>{{20'000, 10s}, {300'000, 290s}, {3'600'000, 3590s}}) {
    SCOPED_TRACE(c.refreshMs);
    base::FakeClock clock;
    vetest::PolicyRuntime f;
    VoiceEngineServiceTestPeer::policyRefreshClock(f.svc) = &clock;
    f.gateway->refreshAfterMs = c.refreshMs;
    f.Add({.ID = "p1", .Name = "P1"});
    f.Run();
    ASSERT_FALSE(f.svc.SetProfile("p1"));
    ASSERT_TRUE(f.WaitPolicy(vetest::PolicyID('a')));
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
    clock.Advance(c.wait - 1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.gateway->Calls().size(), 1u);
    clock.Advance(1ms);
    ASSERT_EQ(f.gateway->WaitCalls(2), 2u);
    ASSERT_TRUE(f.WaitPolicy(vetest::PolicyID('b')));

    ASSERT_TRUE(clock.BlockUntilWaiters(1));
    f.account->SignOut();
    clock.Advance(c.wait);
    f.svc.waitForTasks();  // ended by itself
    EXPECT_EQ(f.gateway->Calls().size(), 2u);
    EXPECT_EQ(f.Policy().InputPolicyID, vetest::PolicyID('b'));
  }
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// Starter generation takes the running pipeline's own snapshot for the active profile without a
// fetch; otherwise one fetched for the running configuration's request, input context included.
TEST(StarterResolvePolicyTest, PipelineSnapshotFirstThenAFetchForTheRuntimeRequest) {
  vetest::PolicyRuntime f;
  f.Add({.ID = "p1", .Name = "P1"});
  f.profiles->activeID = "p1";
  const cacheOperationAuthority authority = captureCacheOperationAuthority(f.account.get(), "p1").value();
  const base::Context ctx = base::Context::Background();

  Profile p1 = f.profiles->GetProfile("p1").value();
  f.Run();
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    f.svc.setGatewayClientLocked(f.gateway, "http://127.0.0.1:9");
  }
  base::Result<StarterPolicy> fetched = f.svc.profiles().acquireStarterResolvePolicy(ctx, p1, authority, nullptr);
  ASSERT_TRUE(fetched) << fetched.error().Message();
  EXPECT_FALSE(fetched->fromPipeline);
  EXPECT_EQ(fetched->request.InputContextID, vetest::kEnglishProcessorC);
  EXPECT_EQ(fetched->snapshot.InputPolicyID, vetest::PolicyID('a'));
  EXPECT_TRUE(fetched->freshUntil.has_value());
  ASSERT_EQ(f.gateway->Calls().size(), 1u);
  EXPECT_EQ(f.gateway->Calls()[0].token, "tok-1");

  ASSERT_TRUE(f.pipeline->SetResolvePolicySnapshot(vetest::PolicyFor(fetched->request, '9')));
  base::Result<StarterPolicy> own = f.svc.profiles().acquireStarterResolvePolicy(ctx, p1, authority, nullptr);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->fromPipeline);
  EXPECT_EQ(own->snapshot.InputPolicyID, vetest::PolicyID('9'));
  EXPECT_EQ(f.gateway->Calls().size(), 1u);

  Profile homebrew = p1;
  homebrew.GameID = "local-homebrew";  // its content cannot be had
  EXPECT_EQ(f.svc.profiles().acquireStarterResolvePolicy(ctx, homebrew, authority, nullptr).error().Message(),
            "starter generation language policy unavailable");
}

}  // namespace
}  // namespace ombrel::app
