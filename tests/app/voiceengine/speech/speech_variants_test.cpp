// The background speech-variant fetch against the fake gateway, with every fence it keeps, and
// the purge of the starter generator's entries from a profile's learned cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_fakes.h"
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/fillers_harness.h"
#include "app/voiceengine/gateway/gateway_client_manager.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/gateway/http_client.h"
#include "engine/resolver/cachefile/fake_cache_store.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

using gateway::testing::FakeGateway;
using gateway::testing::FakeReply;
using vetest::FakeEngineAccount;
using vetest::ProfileBook;
using vetest::ServiceFixture;

std::string PolicyID(char c) { return "lp1_" + std::string(64, c); }

gateway::ResolvePolicySnapshot Snapshot(const std::string& game, const std::string& locale, char output,
                                        std::vector<std::string> producers) {
  gateway::ResolvePolicySnapshot s;
  s.Version = 1;
  s.GameID = game;
  s.SpeechLocale = "en-US";
  s.ResponseLocale = locale;
  s.InputContextID = "si1_" + std::string(64, 'a');
  s.InputPolicyID = PolicyID('b');
  s.OutputPolicyID = PolicyID(output);
  s.ProducerPolicyIDs = {PolicyID('d')};
  s.OutputProducerPolicyIDs = std::move(producers);
  s.RefreshAfterMs = 60000;
  return s;
}

class SpeechVariantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile p;
    p.ID = "p1";
    p.Game = " Elite Dangerous ";
    p.GameID = "elite";
    p.PersonalityID = "pirate";
    p.AllowLongerResponses = true;
    book_.Put(p);
    book_.SetActive("p1");
    VoiceEngineServiceTestPeer::profileRecordByIDOrActive(f_.svc) = [this](const std::string& id) {
      return book_.Find(id);
    };
    VoiceEngineServiceTestPeer::personalityPromptLookup(f_.svc) = [](const std::string& id) {
      return id == "pirate" ? std::string("Talk like a pirate") : std::string();
    };
    account_->SignIn("u1");
    VoiceEngineServiceTestPeer::engineAccountOverride(f_.svc) = account_;
    client_ = gateway::NewHTTPClient(engineGatewayConfig(gw_.url() + "/v1"), nullptr);
    running_ = vetest::IdleTestPipeline();
    Configure(*running_, "pirate");
    ASSERT_TRUE(running_->SetResolvePolicySnapshot(Snapshot("elite", "fr-FR", 'c', {PolicyID('e')})));
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, running_);
  }
  static void Configure(engine::Pipeline& p, const std::string& personality) {
    engine::ProfileConfigurationTransition t = p.BeginProfileConfigurationTransition();
    engine::PipelineProfileConfiguration c;
    c.ProfileID = "p1";
    c.GameID = "elite";
    c.GameName = "Elite Dangerous";
    c.PersonalityID = personality;
    c.PersonalityPrompt = "Talk like a pirate";
    c.AllowLongerResponses = true;
    c.ResponseLocale = "fr-FR";
    ASSERT_TRUE(p.ApplyProfileConfiguration(t, c));
  }
  base::Result<tts::VariantRefreshResult> Fetch(const std::string& voice = tts::kDefaultVoiceID,
                                                const std::string& personality = "pirate") {
    return f_.svc.speech().fetchBackgroundTTSVariants(base::Context::Background(), client_, "  Landing gear down  ",
                                                      voice, personality, "fr");
  }
  void Answer(const std::string& output, const std::string& producer) {
    gw_.Script("/v1/tts/variants", {{200, nlohmann::json{{"variants", {"Gear is down", "Wheels out"}},
                                                         {"output_policy_id", output},
                                                         {"producer_policy_id", producer},
                                                         {"request_id", "r1"}}
                                              .dump()}});
  }

  FakeGateway gw_;
  ServiceFixture f_;
  ProfileBook book_;
  std::shared_ptr<FakeEngineAccount> account_ = std::make_shared<FakeEngineAccount>();
  std::shared_ptr<gateway::HTTPClient> client_;
  std::shared_ptr<engine::Pipeline> running_;
};

TEST_F(SpeechVariantsTest, OneFencedRequestWithTheAccountsAPIToken) {
  Answer(PolicyID('c'), " " + PolicyID('e') + " ");
  auto got = Fetch();
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->Response);
  EXPECT_EQ(got->Response->Variants, (std::vector<std::string>{"Gear is down", "Wheels out"}));
  EXPECT_FALSE(got->OutputContextID.empty());
  ASSERT_TRUE(got->WithCurrentAuthority);
  bool ran = false;
  EXPECT_TRUE(got->WithCurrentAuthority(PolicyID('c'), PolicyID('e'), [&] { ran = true; }));
  EXPECT_TRUE(ran);

  auto sent = gw_.Exchanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/tts/variants");
  // The API token, not the session's own token.
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer api-token-u1");
  const nlohmann::json body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["phrase"], "Landing gear down");
  EXPECT_EQ(body["generic_text"], "Landing gear down");
  EXPECT_EQ(body["existing_variants"], nlohmann::json::array({"Landing gear down"}));
  EXPECT_EQ(body["game_id"], "elite");
  EXPECT_EQ(body["game_name"], "Elite Dangerous");
  EXPECT_EQ(body["personality_id"], "pirate");
  EXPECT_EQ(body["personality_prompt"], "Talk like a pirate");
  EXPECT_EQ(body["response_locale"], "fr-FR");
  EXPECT_EQ(body["response_context"]["action_summary"], "Landing gear down");
  EXPECT_EQ(body["response_context"]["game_name"], "Elite Dangerous");
  EXPECT_EQ(body["target_count"], 4);
  EXPECT_EQ(body["tts_provider"], "piper");
  EXPECT_EQ(body["output_policy_id"], PolicyID('c'));
  EXPECT_EQ(body["allow_longer_responses"], true);
  EXPECT_FALSE(body.contains("personality_prompt_hash"));
  EXPECT_FALSE(body.contains("speech_locale"));
}

TEST_F(SpeechVariantsTest, RefusalsBeforeAnyRequest) {
  std::string kokoro;
  for (const tts::Voice& v : tts::GetAllVoices()) {
    if (v.Engine == "kokoro") {
      kokoro = v.ID;
      break;
    }
  }
  ASSERT_FALSE(kokoro.empty());
  EXPECT_EQ(f_.svc.speech()
                .fetchBackgroundTTSVariants(base::Context::Background(), nullptr, "x", "v", "p", "en")
                .error()
                .Message(),
            "gateway not initialized");
  EXPECT_EQ(Fetch(kokoro).error().Message(), "incomplete background TTS variant context");
  EXPECT_EQ(Fetch(tts::kDefaultVoiceID, "robot").error().Message(), "cached TTS personality is no longer active");
  EXPECT_EQ(Fetch(" ").error().Message(), "incomplete background TTS variant identity");
  EXPECT_TRUE(Fetch("no-such-voice").error());
  // A snapshot for another game or another response locale.
  ASSERT_TRUE(running_->SetResolvePolicySnapshot(Snapshot("other", "fr-FR", 'c', {PolicyID('e')})));
  EXPECT_EQ(Fetch().error().Message(), "background TTS output policy unavailable");
  ASSERT_TRUE(running_->SetResolvePolicySnapshot(Snapshot("elite", "de-DE", 'c', {PolicyID('e')})));
  EXPECT_EQ(Fetch().error().Message(), "background TTS output policy unavailable");
  // No profile, then signed out.
  book_.SetActive("");
  EXPECT_EQ(Fetch().error().Message(), "no active profile");
  account_->SignOut();
  EXPECT_TRUE(Fetch().error());
  EXPECT_TRUE(gw_.Exchanges().empty());
}

TEST_F(SpeechVariantsTest, AnswersOfAnotherPolicyAreRefused) {
  struct Case {
    const char* name;
    std::string output, producer;
  } cases[] = {
      {"no producer", PolicyID('c'), ""},
      {"an unlisted producer", PolicyID('c'), PolicyID('f')},
      {"another output policy", PolicyID('9'), PolicyID('e')},
  };
  for (const Case& c : cases) {
    Answer(c.output, c.producer);
    EXPECT_EQ(Fetch().error().Message(), "background TTS output policy changed") << c.name;
  }
  EXPECT_EQ(gw_.Exchanges().size(), 3u);
}

// A client that signs the account out while the request is in flight.
TEST_F(SpeechVariantsTest, SigningOutDuringTheRequestRefusesTheAnswer) {
  gw_.Script("/v1/tts/variants", {{200,
                                   nlohmann::json{{"variants", {"a"}},
                                                  {"output_policy_id", PolicyID('c')},
                                                  {"producer_policy_id", PolicyID('e')}}
                                       .dump(),
                                   {},
                                   std::chrono::milliseconds(300)}});
  std::thread signOut([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    account_->SignOut();
  });
  auto got = Fetch();
  signOut.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "background TTS variant authority changed");
}

// The purge: the starter generator's entries and record go, the rest stays in order.
class PurgeGeneratedCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account_->SignIn("u1", "u1@example.test", "tok");
    VoiceEngineServiceTestPeer::wiring(f_.svc).cacheAccount = account_;
    VoiceEngineServiceTestPeer::generatedCacheStore(f_.svc) = store_;
  }
  static resolver::CacheEntry Entry(const std::string& phrase, const std::string& source) {
    resolver::CacheEntry e;
    e.Phrase = phrase;
    e.Source = source;
    return e;
  }
  ServiceFixture f_;
  std::shared_ptr<testing::FakeCommandAccount> account_ = std::make_shared<testing::FakeCommandAccount>();
  std::shared_ptr<resolver::FakeCacheStore> store_ = std::make_shared<resolver::FakeCacheStore>();
};

TEST_F(PurgeGeneratedCacheTest, DropsGeneratedEntriesAndTheirRecord) {
  const resolver::CacheOwnerScope owner{"u1", "p1"};
  resolver::CacheFile file;
  file.Entries = {Entry("a", "learned"), Entry("b", " starter_generated "), Entry("c", "learned")};
  file.StarterGeneration = resolver::StarterGenerationState{};
  store_->Put(owner, file);
  ASSERT_FALSE(f_.svc.PurgeGeneratedCache(" p1 "));
  auto saved = store_->Get(owner);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->Entries.size(), 2u);
  EXPECT_EQ(saved->Entries[0].Phrase, "a");
  EXPECT_EQ(saved->Entries[1].Phrase, "c");
  EXPECT_FALSE(saved->StarterGeneration);
  EXPECT_EQ(store_->saves(), 1);

  // Nothing generated left: nothing is written.
  ASSERT_FALSE(f_.svc.PurgeGeneratedCache("p1"));
  EXPECT_EQ(store_->saves(), 1);
}

TEST_F(PurgeGeneratedCacheTest, Refusals) {
  EXPECT_EQ(f_.svc.PurgeGeneratedCache("  ").Message(), "profile id required");
  store_->SetLoadError(base::Error::New("disk gone"));
  EXPECT_EQ(f_.svc.PurgeGeneratedCache("p1").Message(), "disk gone");
  account_->SignOut();
  EXPECT_TRUE(f_.svc.PurgeGeneratedCache("p1"));
  EXPECT_EQ(store_->saves(), 0);
}

}  // namespace
}  // namespace ombrel::app
