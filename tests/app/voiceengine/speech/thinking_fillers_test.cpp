// Generated thinking fillers: the cache file and its keys, the prefetch against the fake
// gateway, and the checks that keep phrases of a profile that is no longer current out of the
// pipeline.
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/thinking_filler_cache.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/voiceengine/speech/fillers_harness.h"
#include "base/http/http_client.h"
#include "base/errors/log.h"
#include "base/crypto/sha256.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/waiting/waiting.h"
#include "testing/tcp_peers.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using gateway::testing::FakeGateway;
using gateway::testing::FakeReply;
using vetest::FakeEngineAccount;
using vetest::ProfileBook;
using vetest::ServiceFixture;

std::vector<std::string> Usable(size_t n) {
  std::vector<std::string> bank = waiting::BankForPersonality("default");
  bank.resize(std::min(n, bank.size()));
  return bank;
}

TEST(ThinkingFillerKeysTest, KeysAndPromptHashes) {
  EXPECT_EQ(thinkingFillerPromptHash(" \t\n"), "");
  EXPECT_EQ(thinkingFillerPromptHash("  Be terse.  "), base::Sha256Hex("Be terse."));
  const std::string h = thinkingFillerPromptHash("Be terse.");
  EXPECT_EQ(thinkingFillerCacheKey("pirate", "", "fr"), "wait-v5:pirate:fr-FR");
  EXPECT_EQ(thinkingFillerCacheKey("", "", "xx-YY"), "wait-v5::en-US");
  EXPECT_EQ(thinkingFillerCacheKey("pirate", h, "de-DE"), "wait-v5:pirate:de-DE:" + h);
  EXPECT_EQ(thinkingFillerCacheKey("", h, "en"), "wait-v5:custom:en-US:" + h);

  EXPECT_TRUE(isLegacyGenericThinkingFillerValues({"Working on it", "One sec", "Just a moment", "One sec"}));
  EXPECT_FALSE(isLegacyGenericThinkingFillerValues({"Working on it", "Stand by"}));
  EXPECT_FALSE(isLegacyGenericThinkingFillerValues({}));
  EXPECT_FALSE(isLegacyGenericThinkingFillerValues({"not a filler at all %%"}));
}

TEST(ThinkingFillerCacheTest, ReadsBothFormsAndWritesAtomically) {
  ombrel::testing::TempDir dir;
  const fs::path file = dir.path() / "cfg" / "thinking_fillers.json";
  struct Case {
    const char* text;
    std::map<std::string, std::vector<std::string>> want;
  } cases[] = {
      {R"({"wait-v5:a:en-US":["Stand by","One sec"],"k":null})", {{"wait-v5:a:en-US", {"Stand by", "One sec"}}, {"k", {}}}},
      {"null", {}},
      // The older form: one phrase each, normalised (a phrase the rules refuse leaves nothing).
      {R"({"old":" One sec ","bad":"%%"})", {{"old", {"One sec"}}, {"bad", {}}}},
      {"[1,2]", {}},
      {"{broken", {}},
      {R"({"mixed":["One sec"],"other":"One sec"})", {}},
  };
  fs::create_directories(file.parent_path());
  for (const Case& c : cases) {
    ombrel::testing::WriteFile(file, c.text);
    thinkingFillerCache cache(file);
    cache.load();
    for (const auto& [key, phrases] : c.want) EXPECT_EQ(cache.get(key), phrases) << c.text;
    if (c.want.empty()) {
      EXPECT_TRUE(cache.get("wait-v5:a:en-US").empty()) << c.text;
    }
    EXPECT_EQ(ombrel::testing::ReadFile(file), c.text) << "nothing is written at load";
  }

  fs::remove_all(dir.path() / "cfg");
  thinkingFillerCache cache(file);
  cache.load();
  ASSERT_FALSE(cache.set("wait-v5:b:en-US", {"One sec", "%%", " Stand by "}));
  EXPECT_EQ(ombrel::testing::ReadFile(file), "{\n  \"wait-v5:b:en-US\": [\n    \"One sec\",\n    \"Stand by\"\n  ]\n}");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
  // A list the rules refuse entirely removes the key.
  ASSERT_FALSE(cache.set("wait-v5:b:en-US", {"%%"}));
  EXPECT_EQ(ombrel::testing::ReadFile(file), "{}");
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    EXPECT_TRUE(e.path().filename() == "thinking_fillers.json" || e.path().filename() == "thinking_fillers.json.lock")
        << "no temporary file is left: " << e.path();
  }
}

// Two programs over one file: each write starts from what the other wrote.
TEST(ThinkingFillerCacheTest, AWriteStartsFromTheFileAnotherProcessWrote) {
  ombrel::testing::TempDir dir;
  const fs::path file = dir.path() / "thinking_fillers.json";
  thinkingFillerCache one(file), two(file);
  one.load();
  two.load();
  ASSERT_FALSE(one.set("a", {"One sec"}));
  ASSERT_FALSE(two.set("b", {"Stand by"}));
  ASSERT_FALSE(one.set("c", {"One sec"}));
  thinkingFillerCache read(file);
  read.load();
  EXPECT_EQ(read.get("a"), std::vector<std::string>{"One sec"});
  EXPECT_EQ(read.get("b"), std::vector<std::string>{"Stand by"});
  EXPECT_EQ(read.get("c"), std::vector<std::string>{"One sec"});
}

TEST(ThinkingFillerCacheTest, AFailedWriteIsLoggedAndKeptInMemory) {
  ombrel::testing::TempDir dir;
  ombrel::testing::WriteFile(dir.path() / "blocker", "a file where the folder should be");
  thinkingFillerCache cache(dir.path() / "blocker" / "thinking_fillers.json");
  std::vector<std::string> logged;
  base::LogSink previous = base::SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  base::Error err = cache.set("k", {"One sec"});
  base::SetLogSink(previous);
  EXPECT_TRUE(err);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("[ThinkingFiller] save failed: "), std::string::npos) << logged[0];
  EXPECT_EQ(cache.get("k"), std::vector<std::string>{"One sec"});
}

// A service whose active profile "p1" (game "elite", personality "pirate") runs on a published
// pipeline, signed in, with the fake gateway as its gateway.
class ThinkingFillerTest : public ::testing::Test {
 protected:
  ThinkingFillerTest() : f_(std::map<std::string, std::string>{{"OMBREL_GATEWAY_URL", gw_.url()}}) {
    Profile p;
    p.ID = "p1";
    p.GameID = "elite";
    p.PersonalityID = "pirate";
    p.DynamicWaitingResponses = true;
    p.ResponseLanguage = "fr";
    book_.Put(p);
    book_.SetActive("p1");
    VoiceEngineServiceTestPeer::profileRecordByIDOrActive(f_.svc) = [this](const std::string& id) {
      return book_.Find(id);
    };
    VoiceEngineServiceTestPeer::personalityPromptLookup(f_.svc) = [this](const std::string& id) {
      std::lock_guard lk(promptMu_);
      return id == "pirate" ? prompt_ : std::string();
    };
    account_->SignIn("u1");
    VoiceEngineServiceTestPeer::engineAccountOverride(f_.svc) = account_;
    auto running = vetest::IdleTestPipeline();
    vetest::RunProfileOn(*running, "p1", "elite", "pirate");
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, running);
  }
  // Another service with the fixture's profile, prompt, account and running pipeline.
  void WireLikeTheFixture(ServiceFixture& g) {
    VoiceEngineServiceTestPeer::profileRecordByIDOrActive(g.svc) =
        VoiceEngineServiceTestPeer::profileRecordByIDOrActive(f_.svc);
    VoiceEngineServiceTestPeer::personalityPromptLookup(g.svc) =
        VoiceEngineServiceTestPeer::personalityPromptLookup(f_.svc);
    VoiceEngineServiceTestPeer::engineAccountOverride(g.svc) = account_;
    auto running = vetest::IdleTestPipeline();
    vetest::RunProfileOn(*running, "p1", "elite", "pirate");
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(g.svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(g.svc, running);
  }
  std::string Key() { return thinkingFillerCacheKey("pirate", thinkingFillerPromptHash(prompt_), "fr-FR"); }
  fs::path File() { return f_.dir.path() / "config" / "thinking_fillers.json"; }
  nlohmann::json FileJson() { return nlohmann::json::parse(ombrel::testing::ReadFile(File())); }
  static FakeReply Phrases(std::vector<std::string> list, std::string first = "") {
    return {200, nlohmann::json{{"tts_text", first}, {"tts_texts", list}}.dump()};
  }

  FakeGateway gw_;
  ServiceFixture f_;
  ProfileBook book_;
  std::shared_ptr<FakeEngineAccount> account_ = std::make_shared<FakeEngineAccount>();
  std::mutex promptMu_;
  std::string prompt_ = "Talk like a pirate & be brief";
};

TEST_F(ThinkingFillerTest, TheGatewayFillsTheCacheAndThePipeline) {
  gw_.Script("/v1/generate-thinking-tts", {Phrases(Usable(6))});
  ASSERT_TRUE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));

  auto sent = gw_.Exchanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/v1/generate-thinking-tts");
  EXPECT_EQ(sent[0].target, "/v1/generate-thinking-tts?personality_id=pirate&personality_prompt=Talk+like+a+pirate+%26+be+brief"
                            "&personality_prompt_hash=" + thinkingFillerPromptHash(prompt_) + "&speech_locale=fr-FR");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer api-token-u1");
  EXPECT_EQ(sent[0].headers["user-agent"], "OmbrelClient/1.0");
  EXPECT_FALSE(sent[0].headers["x-app-version"].empty());
  EXPECT_TRUE(sent[0].body.empty());

  const nlohmann::json file = FileJson();
  ASSERT_TRUE(file.contains(Key())) << file.dump();
  EXPECT_TRUE(Key().starts_with("wait-v5:pirate:fr-FR:"));
  EXPECT_EQ(file[Key()].get<std::vector<std::string>>(), Usable(6));

  // Five good cached phrases serve the next application without a request.
  ASSERT_TRUE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  EXPECT_EQ(gw_.Exchanges().size(), 1u);
}

TEST_F(ThinkingFillerTest, WhatIsCachedDecidesWhetherToAsk) {
  struct Case {
    const char* name;
    std::vector<std::string> cached;
    bool asks;
  } cases[] = {
      {"five usable", Usable(5), false},
      {"four usable", Usable(4), true},
      {"the legacy phrases", {"Working on it", "One sec", "Just a moment"}, true},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(VoiceEngineServiceTestPeer::fillerCache(f_.svc).set(Key(), c.cached));
    gw_.Script("/v1/generate-thinking-tts", {Phrases(Usable(7))});
    const size_t before = gw_.Exchanges().size();
    EXPECT_TRUE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate")) << c.name;
    EXPECT_EQ(gw_.Exchanges().size() - before, c.asks ? 1u : 0u) << c.name;
  }
}

TEST_F(ThinkingFillerTest, TooFewGeneratedPhrasesChangeNothing) {
  ASSERT_FALSE(VoiceEngineServiceTestPeer::fillerCache(f_.svc).set(Key(), Usable(2)));
  // Four in all, counting tts_text (put first, a duplicate of the list's own counted once).
  std::vector<std::string> four = Usable(4);
  gw_.Script("/v1/generate-thinking-tts", {Phrases({four[1], four[2], four[3], "%% no"}, four[0])});
  EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  EXPECT_EQ(gw_.Exchanges().size(), 1u);
  EXPECT_EQ(FileJson()[Key()].get<std::vector<std::string>>(), Usable(2));
  // With tts_text making the fifth, they are taken, tts_text first.
  gw_.Script("/v1/generate-thinking-tts", {Phrases({four[1], four[2], four[3], Usable(5)[4]}, four[0])});
  EXPECT_TRUE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  EXPECT_EQ(FileJson()[Key()].get<std::vector<std::string>>(), Usable(5));
}

TEST_F(ThinkingFillerTest, NothingIsAskedOrWrittenWithoutTheConditions) {
  gw_.Script("/v1/generate-thinking-tts", {Phrases(Usable(6))});
  // No game ID.
  EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "", "pirate"));
  // Signed out: no bearer.
  account_->SignOut();
  EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  account_->SignIn("u1");
  // The profile does not allow generated phrases.
  Profile p = *book_.Find("p1");
  p.DynamicWaitingResponses = false;
  book_.Put(p);
  EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  p.DynamicWaitingResponses = true;
  book_.Put(p);
  // Another game or personality than the profile's.
  EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "other", "pirate"));
  EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "robot"));
  // No pipeline.
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, nullptr);
  }
  EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  EXPECT_TRUE(gw_.Exchanges().empty());
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ThinkingFillerTest, APersonalityWithoutPromptSendsNoPrompt) {
  {
    std::lock_guard lk(promptMu_);
    prompt_.clear();
  }
  gw_.Script("/v1/generate-thinking-tts", {Phrases(Usable(5))});
  ASSERT_TRUE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  ASSERT_EQ(gw_.Exchanges().size(), 1u);
  EXPECT_EQ(gw_.Exchanges()[0].target, "/v1/generate-thinking-tts?personality_id=pirate&speech_locale=fr-FR");
  EXPECT_TRUE(FileJson().contains("wait-v5:pirate:fr-FR"));
}

// A doer that lets the request through and then changes the world before the answer lands.
class ThenDoer final : public base::HttpDoer {
 public:
  explicit ThenDoer(std::function<void()> then) : then_(std::move(then)) {}
  base::Result<base::HttpResponse> Send(const base::Context& ctx, const base::HttpRequest& req) override {
    auto resp = real_.Do(ctx, req);
    then_();
    return resp;
  }

 private:
  base::HttpClient real_;
  std::function<void()> then_;
};

TEST_F(ThinkingFillerTest, ChangesDuringTheRequestKeepThePhrasesOutOfThePipeline) {
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"another active profile", [this] {
         auto other = vetest::IdleTestPipeline();
         vetest::RunProfileOn(*other, "p2");
         std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
         VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, other);
       }},
      {"a new prompt", [this] {
         std::lock_guard lk(promptMu_);
         prompt_ = "Be a robot";
       }},
      {"another response language", [this] {
         Profile p = *book_.Find("p1");
         p.ResponseLanguage = "de";
         book_.Put(p);
       }},
  };
  for (const Case& c : cases) {
    const std::string key = Key();
    ASSERT_FALSE(VoiceEngineServiceTestPeer::fillerCache(f_.svc).set(key, {}));  // nothing cached: it asks
    VoiceEngineServiceTestPeer::fillerHTTP(f_.svc) = std::make_shared<ThenDoer>(c.change);
    gw_.Script("/v1/generate-thinking-tts", {Phrases(Usable(6))});
    EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate")) << c.name;
    // Cached all the same, under the key of the request.
    EXPECT_EQ(FileJson()[key].get<std::vector<std::string>>(), Usable(6)) << c.name;
    // Put things back for the next case (the prompt's lock is let go before the service's,
    // which the service takes the other way round).
    {
      std::lock_guard lk(promptMu_);
      prompt_ = "Talk like a pirate & be brief";
    }
    Profile p = *book_.Find("p1");
    p.ResponseLanguage = "fr";
    book_.Put(p);
    auto running = vetest::IdleTestPipeline();
    vetest::RunProfileOn(*running, "p1", "elite", "pirate");
    std::lock_guard lk2(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, running);
  }
}

TEST_F(ThinkingFillerTest, FailuresPrintOneLineWithoutTheURLOrThePrompt) {
  std::vector<std::string> out, logged;
  base::LogSink prevOut = base::SetOutSink([&](std::string_view l) { out.emplace_back(l); });
  base::LogSink prevLog = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
  gw_.Script("/v1/generate-thinking-tts", {{500, "{}"}});
  EXPECT_FALSE(f_.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  // Nothing listens on the discard port.
  ServiceFixture g(std::map<std::string, std::string>{{"OMBREL_GATEWAY_URL", "http://127.0.0.1:9"}});
  WireLikeTheFixture(g);
  EXPECT_FALSE(g.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  base::SetOutSink(prevOut);
  base::SetLogSink(prevLog);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "[ThinkingFiller] fetch status: 500\n");
  EXPECT_TRUE(out[1].starts_with("[ThinkingFiller] fetch error: ")) << out[1];
  out.insert(out.end(), logged.begin(), logged.end());
  for (const std::string& line : out) {
    EXPECT_EQ(line.find("pirate"), std::string::npos) << line;
    EXPECT_EQ(line.find("personality_prompt"), std::string::npos) << line;
  }
}

TEST_F(ThinkingFillerTest, TheTokenAndThePromptNeverGoOverPlainHttpToAnotherHost) {
  // Every plain-HTTP request of the process to a host that is not this machine goes through
  // this proxy: a connection to it is a request that left in the clear.
  ombrel::testing::LoopbackPeer proxy(ombrel::testing::LoopbackPeer::Behaviour::kReset);
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("http_proxy", proxyURL.c_str(), 1);
  ServiceFixture g(std::map<std::string, std::string>{{"OMBREL_GATEWAY_URL", "http://gateway.example.com"}});
  WireLikeTheFixture(g);
  EXPECT_FALSE(g.svc.speech().prefetchThinkingFillerForProfile("p1", "elite", "pirate"));
  ::unsetenv("http_proxy");
  EXPECT_EQ(proxy.accepted(), 0);
}

}  // namespace
}  // namespace ombrel::app
