// Speech-variant enrichment through the real gateway client against the fake gateway: the
// limiter's refusals, the checks before the call, and a job that stores and delivers.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/fakes/pipeline_speech_peer.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/gateway/http_client.h"
#include "engine/pipeline/response/reply_cache.h"
#include "engine/pipeline/speech/speech_variant_enrichment.h"

namespace ombrel::engine::testing {
namespace {

const std::string kInput = "lp1_" + std::string(64, 'a');
const std::string kOutput = "lp1_" + std::string(64, 'b');
const std::string kProducer = "lp1_" + std::string(64, 'c');

class NoTokens : public gateway::TokenProvider {
 public:
  std::string AccessToken() override { return "tok"; }
  base::Result<std::string> RefreshToken() override { return std::string("tok"); }
};

// A resolver with a speech-text cache in both scopes.
class VariantResolver final : public Resolver,
                              public ttsVariantResolver,
                              public ttsVariantOwnerResolver {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  void CacheTTSVariantsForContext(const std::string& phrase, const std::string&,
                                  const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::string&, const std::string&,
                                  const std::vector<std::string>&,
                                  const std::vector<std::string>&,
                                  const std::vector<std::string>& variants) override {
    std::lock_guard lk(mu);
    auto& v = own[phrase];
    v.insert(v.end(), variants.begin(), variants.end());
  }
  std::vector<std::string> CachedTTSVariantsForContext(const std::string& phrase,
                                                       const std::string&, const std::string&,
                                                       const std::string&,
                                                       const std::string&) override {
    std::lock_guard lk(mu);
    return own[phrase];
  }
  int64_t TTSVariantCountForContext(const std::string& phrase, const std::string&,
                                    const std::string&, const std::string&,
                                    const std::string&) override {
    std::lock_guard lk(mu);
    return static_cast<int64_t>(own[phrase].size());
  }
  base::Error CacheTTSVariantsForOwner(const std::string& account, const std::string& profile,
                                       const std::string& phrase, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       const std::vector<std::string>&,
                                       const std::vector<std::string>&,
                                       const std::vector<std::string>& variants) override {
    std::lock_guard lk(mu);
    auto& v = owner[account + "/" + profile + "/" + phrase];
    v.insert(v.end(), variants.begin(), variants.end());
    return {};
  }
  base::Result<std::vector<std::string>> CachedTTSVariantsForOwner(
      const std::string& account, const std::string& profile, const std::string& phrase,
      const std::string&, const std::string&, const std::string&, const std::string&,
      const std::string&) override {
    std::lock_guard lk(mu);
    return owner[account + "/" + profile + "/" + phrase];
  }
  base::Result<int64_t> TTSVariantCountForOwner(const std::string& account,
                                                const std::string& profile,
                                                const std::string& phrase, const std::string&,
                                                const std::string&, const std::string&,
                                                const std::string&, const std::string&) override {
    std::lock_guard lk(mu);
    return static_cast<int64_t>(owner[account + "/" + profile + "/" + phrase].size());
  }

  std::mutex mu;
  std::map<std::string, std::vector<std::string>> own, owner;
};

class VariantEnrichmentTest : public ::testing::Test {
 public:
  void SetUp() override {
    pipeline = NewPipeline(parts.capture, parts.vad, parts.stt, parts.kws, parts.ptt,
                           parts.systemPtt, resolver, parts.injector, parts.vjoy, nullptr, nullptr,
                           parts.events.Func(), nullptr, nullptr, parts.clock);
    pipeline->SetTelemetry(telemetry);
    pipeline->SetGateway(gateway::NewHTTPClient(gateway::Config{.BaseURL = gw.url()},
                                                std::make_shared<NoTokens>()),
                         nullptr);
    pipeline->SetAccountIDProvider([] { return "acct"; });
    peer = std::make_unique<PipelineSpeechPeer>(*pipeline);
    peer->SetProfile("elite", "tactical", "Be brief", "piper");
    gateway::ResolvePolicySnapshot policy;
    policy.InputPolicyID = kInput;
    policy.OutputPolicyID = kOutput;
    policy.ProducerPolicyIDs = {kProducer};
    policy.OutputProducerPolicyIDs = {kProducer};
    peer->SetPolicy(policy);
    authority = peer->CaptureAuthority();
  }
  void TearDown() override {
    peer->WaitTasks();
    peer.reset();
    pipeline.reset();
  }

  ResolveResult Hit(const std::string& reply = "") {
    ResolveResult r;
    r.Matched = true;
    r.Source = "cached";
    r.Action = "gear";
    r.CachePhrase = "gear down";
    r.TTSText = reply;
    r.GenericTTSText = "Landing gear lowered";
    return r;
  }
  // (reason, source) of every skip so far.
  std::vector<std::pair<std::string, std::string>> Skips() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, meta] : telemetry->events()) {
      if (name == "TTS Variant Enrichment Skipped" && meta) {
        out.emplace_back(meta->at("reason"), meta->at("source"));
      }
    }
    return out;
  }
  size_t Count(const std::string& event) {
    size_t n = 0;
    for (const auto& [name, meta] : telemetry->events()) n += name == event ? 1 : 0;
    return n;
  }
  void ScriptVariants(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    gw.Script("/tts/variants",
              {{200,
                R"({"variants":["Gear is down","Wheels out"],"output_policy_id":")" + kOutput +
                    R"(","producer_policy_id":")" + kProducer + R"("})",
                {},
                delay}});
  }

  gateway::testing::FakeGateway gw;
  PipelineParts parts;
  std::shared_ptr<VariantResolver> resolver = std::make_shared<VariantResolver>();
  std::shared_ptr<FakeTelemetry> telemetry = std::make_shared<FakeTelemetry>();
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineSpeechPeer> peer;
  gatewayResolveAuthority authority{};
};

TEST_F(VariantEnrichmentTest, AHitWithoutReplyStartsAJobThatStoresAndDeliversTheFirstVariant) {
  ScriptVariants();
  auto first = peer->QueueLocalHit("gear down please", Hit(), authority);
  ASSERT_TRUE(first);
  auto got = first->Receive(base::WithTimeout(base::Context::Background(), std::chrono::seconds(20)).ctx);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "Gear is down");
  peer->WaitTasks();
  EXPECT_EQ(resolver->own["gear down"], (std::vector<std::string>{"Gear is down", "Wheels out"}));
  EXPECT_EQ(Count("TTS Variant Enrichment Succeeded"), 1u);
  auto ex = gw.Exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].path, "/tts/variants");
  const auto body = nlohmann::json::parse(ex[0].body);
  EXPECT_EQ(body["phrase"], "gear down");
  EXPECT_EQ(body["target_count"], 4);
  EXPECT_EQ(body["output_policy_id"], kOutput);
}

TEST_F(VariantEnrichmentTest, TheLimiterRefusesInFlightThenCooldown) {
  ScriptVariants(std::chrono::milliseconds(300));
  TTSVariantEnricher& limiter = peer->Enricher();
  auto start = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  auto now = start;
  limiter.now = [&now] { return now; };

  auto first = peer->QueueLocalHit("gear down", Hit(), authority);
  ASSERT_TRUE(first);
  EXPECT_EQ(peer->QueueLocalHit("gear down", Hit(), authority), nullptr);
  // The same key whatever the letter case and spacing of the phrase.
  ResolveResult shouted = Hit();
  shouted.CachePhrase = "  GEAR Down ";
  EXPECT_EQ(peer->QueueLocalHit("", shouted, authority), nullptr);
  peer->WaitTasks();
  now = start + std::chrono::minutes(29);
  EXPECT_EQ(peer->QueueLocalHit("gear down", Hit(), authority), nullptr);
  resolver->own.clear();
  now = start + std::chrono::minutes(30);
  EXPECT_TRUE(peer->QueueLocalHit("gear down", Hit(), authority));
  peer->WaitTasks();
  const auto skips = Skips();
  ASSERT_EQ(skips.size(), 3u);
  EXPECT_EQ(skips[0].first, "in_flight");
  EXPECT_EQ(skips[1].first, "in_flight");
  EXPECT_EQ(skips[2].first, "cooldown");
  EXPECT_EQ(skips[2].second, "local_cache_hit");
}

TEST_F(VariantEnrichmentTest, ChecksBeforeTheCallSkipWithTheirReasons) {
  struct Case {
    std::string name, want;
    std::function<void(VariantEnrichmentTest&, ResolveResult&)> arrange;
  } cases[] = {
      {"upper-case policy", "missing_policy",
       [](VariantEnrichmentTest&, ResolveResult& r) {
         r.InputPolicyID = "lp1_" + std::string(64, 'A');
       }},
      {"no seed", "missing_seed",
       [](VariantEnrichmentTest&, ResolveResult& r) { r.GenericTTSText.clear(); }},
      {"signed out", "gateway_not_allowed",
       [](VariantEnrichmentTest& t, ResolveResult&) {
         t.pipeline->SetAccountIDProvider([] { return " "; });
       }},
      {"no provider", "missing_context",
       [](VariantEnrichmentTest& t, ResolveResult&) {
         t.peer->SetProfile("elite", "tactical", "Be brief", "");
       }},
      {"profile scope without account", "cache_scope",
       [](VariantEnrichmentTest& t, ResolveResult&) { t.authority.profileScoped = true; }},
      {"incomplete authority", "authority_drift",
       [](VariantEnrichmentTest& t, ResolveResult&) { t.authority.accountScoped = true; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ResolveResult r = Hit();
    c.arrange(*this, r);
    EXPECT_EQ(peer->QueueLocalHit("gear down", r, authority), nullptr);
    const auto skips = Skips();
    ASSERT_FALSE(skips.empty());
    EXPECT_EQ(skips.back().first, c.want);
  }
  EXPECT_TRUE(gw.Exchanges().empty());
}

TEST_F(VariantEnrichmentTest, OnlyLearnedAndProximityHitsAndTheChanceDraw) {
  ResolveResult manual = Hit();
  manual.Source = "manual";
  EXPECT_EQ(peer->QueueLocalHit("gear down", manual, authority), nullptr);
  EXPECT_TRUE(telemetry->events().empty());

  peer->Enricher().randFloat = [] { return 0.5; };
  EXPECT_EQ(peer->QueueLocalHit("gear down", Hit("Gear down, commander"), authority), nullptr);
  ASSERT_EQ(Skips().size(), 1u);
  EXPECT_EQ(Skips()[0], (std::pair<std::string, std::string>{"chance_miss", "cached"}));
}

TEST_F(VariantEnrichmentTest, EnoughCachedVariantsMeetTheTarget) {
  resolver->own["gear down"] = {"a", "b", "c"};
  gateway::AIResponse response;
  response.Type = "single_action";
  response.LearningAllowed = true;
  response.TTSText = "  A ";
  response.TTSSeed = gateway::TTSSeed{.Phrase = "gear down", .GenericText = "Gear lowered"};
  ttsVariantRequestContext ctx{.gameID = "elite", .personalityID = "tactical",
                               .personalityPrompt = "Be brief", .provider = "piper",
                               .inputPolicyID = kInput, .outputPolicyID = kOutput,
                               .outputProducerPolicyIDs = {kProducer}};
  ScriptVariants();
  peer->QueueGatewayResponse(response, ctx, authority);  // "A" repeats "a": still 3, queued
  peer->WaitTasks();
  EXPECT_EQ(Count("TTS Variant Enrichment Queued"), 1u);
  resolver->own["gear down"].push_back("d");
  peer->Enricher().cooldown = std::chrono::nanoseconds(0);
  peer->QueueGatewayResponse(response, ctx, authority);
  EXPECT_EQ(Skips().back().first, "target_met");
  response.LearningAllowed = false;
  const size_t before = telemetry->events().size();
  peer->QueueGatewayResponse(response, ctx, authority);
  EXPECT_EQ(telemetry->events().size(), before);
}

TEST_F(VariantEnrichmentTest, AResponseFromAnotherProducerIsNotStored) {
  gw.Script("/tts/variants", {{200, R"({"variants":["x"],"output_policy_id":")" + kOutput +
                                        R"(","producer_policy_id":" "})"}});
  ASSERT_TRUE(peer->QueueLocalHit("gear down", Hit(), authority));
  peer->WaitTasks();
  EXPECT_EQ(Skips().back().first, "policy_drift");
  EXPECT_TRUE(resolver->own["gear down"].empty());
}

TEST(VariantPieces, PromptHashMarkersAndDeDuplication) {
  EXPECT_EQ(ttsPersonalityPromptHash("  "), "");
  EXPECT_EQ(ttsPersonalityVariantPromptHash("", "en-US", false, ""), "");
  EXPECT_EQ(ttsPersonalityVariantPromptHash("p", "fr", false, ""),
            ttsPersonalityPromptHash("p\n[ombrel:speech-locale=fr-FR]"));
  EXPECT_EQ(ttsPersonalityVariantPromptHash("p", "xx", false, ""), ttsPersonalityPromptHash("p"));
  EXPECT_EQ(ttsPersonalityVariantPromptHash("", "en-US", true, " op "),
            ttsPersonalityPromptHash("[ombrel:allow-longer-responses]\n[ombrel:output-policy=op]"));
  EXPECT_EQ(appendTTSVariantExisting({" Gear  down ", "", "b"}, {"gear down", "c"}),
            (std::vector<std::string>{"Gear  down", "b", "c"}));
  EXPECT_EQ(ttsVariantEnrichmentKey({" A ", "", "b"}), "a||b");
  EXPECT_FALSE(validTTSPolicyIdentity("lp1_" + std::string(64, 'A')));
  EXPECT_TRUE(validTTSPolicyIdentity(" " + kInput + " "));
  const nlohmann::json binding = {{"description", " Lower gear "}};
  EXPECT_EQ(ttsBindingDescription(&binding), "Lower gear");
  EXPECT_EQ(ttsBindingDescription(nullptr), "");
}

// Replies the gateway lets the client learn are kept under every phrase that should speak them.
TEST_F(VariantEnrichmentTest, LearnableRepliesAreCachedUnderTheirPhrasesOnce) {
  gateway::AIResponse r;
  r.Type = "single_action";
  r.LearningAllowed = true;
  r.TTSText = "Gear down";
  r.ProducerPolicyID = kProducer;
  r.TTSSeed = gateway::TTSSeed{};
  r.TTSSeed->Phrase = " gear DOWN ";
  r.NewRule = gateway::NewRule{};
  r.NewRule->Phrase = "lower the gear";
  gateway::ResolvePolicySnapshot snapshot;
  snapshot.ProducerPolicyIDs = {kProducer};
  r.PolicySnapshot = snapshot;
  ASSERT_TRUE(peer->CacheReply(r, "Gear Down", authority));
  EXPECT_EQ(resolver->own.size(), 2u);  // the seed phrase differs only in letter case
  EXPECT_EQ(resolver->own["Gear Down"], std::vector<std::string>{"Gear down"});
  EXPECT_EQ(resolver->own["lower the gear"], std::vector<std::string>{"Gear down"});

  resolver->own.clear();
  r.TTSVariants = {"Gear is down", "Wheels out"};
  ASSERT_TRUE(peer->CacheReply(r, "drop gear", authority));
  EXPECT_EQ(resolver->own["drop gear"], (std::vector<std::string>{"Gear is down", "Wheels out"}));

  resolver->own.clear();
  r.ProducerPolicyID = " ";
  EXPECT_TRUE(peer->CacheReply(r, "drop gear", authority));  // nothing to do
  EXPECT_TRUE(resolver->own.empty());
}

TEST(ReplyCache, WhatIsKeptAndUnderWhichPhrases) {
  gateway::AIResponse r;
  r.LearningAllowed = true;
  for (const char* type : {"noop", "lookup"}) {
    r.Type = type;
    EXPECT_FALSE(gatewayResponseForTTSCache(&r)) << type;
  }
  r.Type = "communication";
  EXPECT_TRUE(gatewayResponseForTTSCache(&r));
  r.LearningAllowed = false;
  EXPECT_FALSE(gatewayResponseForTTSCache(&r));
  EXPECT_FALSE(gatewayResponseForTTSCache(nullptr));
  EXPECT_EQ(dedupeTTSCachePhrases({" Open Map ", "", "open map", "close map", "OPEN MAP"}),
            (std::vector<std::string>{"Open Map", "close map"}));
}

}  // namespace
}  // namespace ombrel::engine::testing
