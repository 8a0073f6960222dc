// Test-command mode: switching it on and off, the phrase's local and manual-only roads, and the
// gateway dry run against a scripted fake gateway on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/fakes/event_recorder.h"
#include "engine/fakes/resolve_policy.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/gateway/http_client.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/resolution/resolution_peer.h"

namespace ombrel::engine {
namespace {

using gateway::testing::FakeGateway;
using gateway::testing::FakeReply;
using namespace std::chrono_literals;

constexpr const char* kResult = "ombrel:test-command-result";

class FixedToken final : public gateway::TokenProvider {
 public:
  std::string AccessToken() override { return "token-1"; }
  base::Result<std::string> RefreshToken() override {
    return base::Fail(base::Error::New("no session"));
  }
};

class PhraseResolver final : public Resolver, public ManualOnlyResolver {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string&, const std::string& profile,
                        const std::string& bindingSet) override {
    std::lock_guard lk(mu);
    calls.push_back("local " + profile + "/" + bindingSet);
    return local;
  }
  ResolveResult ResolveManualOnly(const std::string&, const std::string& profile,
                                  const std::string&) override {
    std::lock_guard lk(mu);
    calls.push_back("manual " + profile);
    return manual;
  }
  std::mutex mu;
  std::vector<std::string> calls;
  ResolveResult local, manual;
};

FakeReply Reply(const nlohmann::json& body, std::chrono::milliseconds delay = 0ms) {
  return FakeReply{200, body.dump(), {}, delay};
}

nlohmann::json Single(const std::string& id) {
  return {{"type", "single_action"},
          {"tts_text", "Jumping"},
          {"commands", {{{"action_id", id}, {"confidence", 0.8}}}}};
}

struct TestCommandFixture : ::testing::Test {
  void SetUp() override {
    p = NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, resolver, nullptr,
                    nullptr, nullptr, nullptr, events.Func(), nullptr, nullptr);
    peer = std::make_unique<PipelineResolutionPeer>(*p);
    peer->SetProfile();
    p->SetAccountIDProvider([this] {
      std::lock_guard lk(mu);
      return account;
    });
    p->SetSessionRevisionProvider([] { return std::string("rev-1"); });
    gateway::Config cfg = gateway::DefaultConfig();
    cfg.BaseURL = gw.url();
    p->SetGateway(gateway::NewHTTPClient(cfg, std::make_shared<FixedToken>()), nullptr);
    ASSERT_TRUE(p->SetResolvePolicySnapshot(testing::Policy()));
  }
  void SignOut() {
    std::lock_guard lk(mu);
    account.clear();
  }
  // Runs one phrase of a fresh session and gives its one result.
  nlohmann::json Test(const std::string& text, const std::string& profile = "prof") {
    p->SetTestMode(true, profile, "tok-1");
    const size_t before = events.Count(kResult);
    EXPECT_TRUE(peer->RouteTestPhrase(text, peer->TestGeneration()));
    auto results = events.Payloads(kResult);
    EXPECT_EQ(results.size(), before + 1);
    return results.empty() ? nlohmann::json() : results.back();
  }
  size_t ResolveRequests() {
    size_t n = 0;
    for (const auto& e : gw.Exchanges()) n += e.path == "/resolve" ? 1 : 0;
    return n;
  }

  std::mutex mu;
  std::string account = "user-1";
  FakeGateway gw;
  testing::EventRecorder events;
  std::shared_ptr<PhraseResolver> resolver = std::make_shared<PhraseResolver>();
  std::unique_ptr<Pipeline> p;
  std::unique_ptr<PipelineResolutionPeer> peer;
};

TEST_F(TestCommandFixture, SwitchingOnTwiceAndOffRestoresTheFirstRememberedState) {
  peer->SetState(EngineState::kSpeaking);
  p->SetTestMode(true, "prof", "a");
  const uint64_t first = peer->TestGeneration();
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_TRUE(peer->WakeGateOpen());
  p->SetTestMode(true, "prof", "b");
  EXPECT_EQ(peer->TestGeneration(), first + 1);
  p->SetTestMode(false, "", "");
  EXPECT_EQ(peer->State(), EngineState::kSpeaking);
  EXPECT_FALSE(peer->WakeGateOpen());
  EXPECT_EQ(peer->TestGeneration(), first + 2);
  p->SetTestMode(false, "", "");  // already off: nothing happens
  EXPECT_EQ(peer->TestGeneration(), first + 2);
}

TEST_F(TestCommandFixture, AGenerationYieldsOneResultAndAStaleSessionNone) {
  resolver->local = {.Matched = true, .Action = "jump", .ActionType = "keyboard", .Source = "manual"};
  p->SetTestMode(true, "prof", "tok-1");
  const uint64_t gen = peer->TestGeneration();
  ASSERT_TRUE(peer->RouteTestPhrase("jump", gen));
  EXPECT_TRUE(peer->RouteTestPhrase("jump again", gen));
  EXPECT_EQ(events.Count(kResult), 1u);
  // A phrase resolved after its session ended reports nothing.
  p->SetTestMode(false, "", "");
  peer->TestCommand("jump", "prof", gen, "tok-1");
  EXPECT_EQ(events.Count(kResult), 1u);
  const nlohmann::json r = events.Payloads(kResult).front();
  EXPECT_EQ(r, (nlohmann::json{{"transcript", "jump"}, {"matched", true}, {"action", "jump"},
                               {"actionType", "keyboard"}, {"source", "manual"},
                               {"confidence", 0.0}, {"dryRun", true},
                               {"testSessionToken", "tok-1"}}));
  EXPECT_EQ(resolver->calls.front(), "local prof/") << "no binding set is passed";
}

TEST_F(TestCommandFixture, EmptyPhraseAndMissingProfileAreReported) {
  peer->TestCommand("  ", "", 0, "");
  peer->ClearActiveProfile();
  peer->TestCommand(" jump ", " ", 0, "");
  auto results = events.Payloads(kResult);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["error"], "No speech detected. Try again and speak a bit longer.");
  EXPECT_FALSE(results[0].contains("testSessionToken"));
  EXPECT_EQ(results[1]["error"], "No profile selected for test.");
  EXPECT_EQ(results[1]["transcript"], "jump");
}

TEST_F(TestCommandFixture, SignedOutOnlyManualMatchesCountAndAMissAsksForSignIn) {
  SignOut();
  resolver->manual = {.Matched = true, .Action = "jump", .Source = "learned"};
  const nlohmann::json r = Test("jump");
  EXPECT_EQ(r["matched"], false);
  EXPECT_EQ(r["error"], "No manual action found");
  EXPECT_EQ(r["wouldGatewayFallback"], false);
  EXPECT_EQ(events.Count("ombrel:natural-command-sign-in-required"), 1u);
  EXPECT_FALSE(peer->QueuedSpeech().empty());
  EXPECT_EQ(ResolveRequests(), 0u);

  resolver->manual = {.Matched = true, .Action = "jump", .ActionType = "keyboard",
                      .Source = "manual_fuzzy", .Confidence = 0.75};
  const nlohmann::json hit = Test("jump");
  EXPECT_EQ(hit["matched"], true);
  EXPECT_EQ(hit["source"], "manual_fuzzy");
  EXPECT_FALSE(hit.contains("error"));
}

TEST_F(TestCommandFixture, CompositeMatchesListTheirChildrenOnlyWhenThePreflightPasses) {
  resolver->local = {.Matched = true,
                     .Action = "both",
                     .ActionType = "composite_action",
                     .Composite = CompositeDefinition{{"jump", "crouch"}, std::nullopt},
                     .Source = "manual"};
  nlohmann::json r = Test("both");
  EXPECT_EQ(r["compositeActions"], (nlohmann::json{"jump", "crouch"}));
  EXPECT_EQ(r["interActionDelayMs"], 300);
  resolver->local.Composite = CompositeDefinition{{"jump", "fly"}, 50};
  r = Test("both");
  EXPECT_EQ(r["matched"], true);
  EXPECT_FALSE(r.contains("compositeActions"));
}

TEST_F(TestCommandFixture, AMissGoesToTheDryRunAndASystemMatchCountsAsAMiss) {
  gw.Script("/resolve", {Reply(Single("jump"))});
  resolver->local = {.Matched = true, .Action = "volume_up", .Source = "System"};
  const nlohmann::json r = Test("jump");
  EXPECT_EQ(r["matched"], true);
  EXPECT_EQ(r["source"], "gateway");
  EXPECT_EQ(r["action"], "jump");
  EXPECT_EQ(r["actionType"], "single_action");
  EXPECT_EQ(r["ttsText"], "Jumping");
  EXPECT_EQ(r["wouldGatewayFallback"], true);
  EXPECT_EQ(r["testSessionToken"], "tok-1");
  ASSERT_EQ(ResolveRequests(), 1u);
  const auto sent = nlohmann::json::parse(gw.Exchanges().back().body);
  EXPECT_EQ(sent["dry_run"], true);
  EXPECT_EQ(sent["request_purpose"], "profile_test");
  EXPECT_EQ(sent["protocol_version"], 1);
  EXPECT_EQ(sent["profile_id"], "prof");
  EXPECT_EQ(sent["sequences_enabled"], false);
  EXPECT_TRUE(sent["bindings"].contains("jump"));
  EXPECT_FALSE(sent.contains("binding_set_id"));
  EXPECT_FALSE(sent.contains("wake_words"));
  EXPECT_EQ(gw.Exchanges().back().headers["authorization"], "Bearer token-1");
  const auto activity = events.Payloads("ombrel:resolve-activity");
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0], true);
  EXPECT_EQ(activity[1], false);
}

TEST_F(TestCommandFixture, ABlockedAnswerIsReportedWithItsCode) {
  gw.Script("/resolve", {Reply(Single("fly"))});
  const nlohmann::json r = Test("fly");
  EXPECT_EQ(r["matched"], false);
  EXPECT_EQ(r["policyBlocked"], "unknown_single_action");
  EXPECT_FALSE(r.contains("error"));
}

TEST_F(TestCommandFixture, AProfileWithoutBindingsIsBlockedBeforeAnyRequest) {
  peer->ClearBindings();
  const nlohmann::json r = Test("jump");
  EXPECT_EQ(r["policyBlocked"], "no_executable_bindings");
  EXPECT_EQ(r["recoveryTarget"], "profiles");
  EXPECT_EQ(r["source"], "resolver");
  EXPECT_EQ(r["wouldGatewayFallback"], false);
  EXPECT_EQ(r["error"],
            "this profile has no executable bindings; review the profile, import bindings, or "
            "add a command");
  EXPECT_EQ(ResolveRequests(), 0u);
}

TEST_F(TestCommandFixture, GatewayErrorsReportANoopAndA401NoError) {
  gw.Script("/resolve", {FakeReply{500, R"({"error":"boom","message":"Server broke"})"}});
  nlohmann::json r = Test("jump");
  EXPECT_EQ(r["source"], "gateway");
  EXPECT_EQ(r["gatewayType"], "noop");
  EXPECT_EQ(r["wouldGatewayFallback"], false);
  EXPECT_TRUE(r.contains("error"));
  gw.Script("/resolve", {FakeReply{401, R"({"error":"unauthorized"})"}});
  r = Test("jump");
  EXPECT_EQ(r["source"], "gateway");
  EXPECT_EQ(r["gatewayType"], "noop");
  EXPECT_FALSE(r.contains("error"));
}

// A gateway whose calls either wait for their context to end or answer at once, in the
// order scripted (the last one repeats).
class ScriptedGateway final : public gateway::Client, public gatewayRequestAccessTokenProvider {
 public:
  explicit ScriptedGateway(std::vector<bool> hangs) : hangs_(std::move(hangs)) {}
  base::Result<gateway::AIResponse> ResolveIntent(const base::Context& ctx,
                                                  const gateway::ResolveRequest&) override {
    bool hang;
    {
      std::lock_guard lk(mu_);
      hang = hangs_[std::min(calls_, hangs_.size() - 1)];
      ++calls_;
    }
    if (hang) {
      ctx.Wait();
      return base::Fail(ctx.Err());
    }
    gateway::AIResponse r;
    r.Type = "single_action";
    r.Commands = R"([{"action_id":"jump","confidence":0.8}])";
    return r;
  }
  base::Result<gateway::TTSAudioResponse> GenerateTTSAudio(const base::Context&,
                                                           const gateway::TTSGenerateRequest&) override {
    return base::Fail(base::Error::New("unused"));
  }
  base::Result<gateway::AIResponse> ResolveSystem(const base::Context&,
                                                  const gateway::SystemRequest&) override {
    return base::Fail(base::Error::New("unused"));
  }
  base::Error SubmitCorrection(const base::Context&, const gateway::CorrectionRequest&) override {
    return {};
  }
  std::string RequestAccessToken() override { return "token-1"; }
  size_t calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<bool> hangs_;
  size_t calls_ = 0;
};

TEST_F(TestCommandFixture, ATimedOutAttemptIsRetriedOnceAndTwoTimeOutsFail) {
  peer->SetDryRunAttemptTimeout(50ms);
  auto once = std::make_shared<ScriptedGateway>(std::vector<bool>{true, false});
  p->SetGateway(once, nullptr);
  nlohmann::json r = Test("jump");
  EXPECT_EQ(r["matched"], true);
  EXPECT_EQ(once->calls(), 2u);
  auto always = std::make_shared<ScriptedGateway>(std::vector<bool>{true});
  p->SetGateway(always, nullptr);
  r = Test("jump");
  EXPECT_EQ(r["error"], "gateway test timed out after 15s; try again");
  EXPECT_EQ(r["source"], "resolver");
  EXPECT_EQ(always->calls(), 2u) << "exactly one more attempt";
}

TEST_F(TestCommandFixture, AProfileSwitchDuringTheDryRunIsAnAuthorityChange) {
  // The call waits until the authority watch ends it.
  auto hanging = std::make_shared<ScriptedGateway>(std::vector<bool>{true});
  p->SetGateway(hanging, nullptr);
  std::thread switcher([&] {
    while (hanging->calls() == 0) std::this_thread::sleep_for(1ms);
    peer->SwitchProfile("other");
  });
  const nlohmann::json r = Test("jump");
  switcher.join();
  EXPECT_EQ(r["error"], "gateway test authority changed; try again");
  EXPECT_EQ(r["source"], "resolver");
}

}  // namespace
}  // namespace ombrel::engine
