// Starter-command generation against the fake gateway on loopback: storing provisional
// entries, reuse without a request, one generation at a time, cancelling, the retry of a
// "generation_timeout" answer, the body limit, and inputs that change before the store.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/tooling/starter_fixture.h"
#include "app/tooling/starter_generation.h"
#include "base/http/http_client.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/resolver/cachefile/fake_cache_store.h"

namespace ombrel::app {
namespace {

using gateway::testing::FakeGateway;
using gateway::testing::FakeReply;
using namespace std::chrono_literals;

constexpr const char* kPath = "/ai-starter-commands";

base::Time Now() { return base::Time::FromTimePoint(std::chrono::system_clock::now()); }

// The failure's text; "<succeeded>" for a result.
template <typename T>
std::string ErrorOf(const base::Result<T>& r) {
  return r ? "<succeeded>" : r.error().Message();
}

struct StarterGenerationFixture : ::testing::Test {
  void SetUp() override {
    store = std::make_shared<resolver::FakeCacheStore>();
    scope = resolver::NewCacheOwnerScope("acct-1", "prof-1").value();
    policyRequest.GameID = "skygame";
    policyRequest.SpeechLocale = "en-US";
    policyRequest.ResponseLocale = "en-US";
    policyRequest.InputContextID = testing::kContext;
    StarterGenerationDeps d;
    d.captureAuthority = [this](const std::string& profile) -> base::Result<StarterCacheAuthority> {
      return StarterCacheAuthority{"acct-1", "token-1", 1, 1,
                                   resolver::NewCacheOwnerScope("acct-1", profile).value()};
    };
    d.authorityCurrent = [this](const StarterCacheAuthority&) { return signedIn.load(); };
    d.profileContext = [this](const std::string& id) -> std::optional<StarterProfileContext> {
      std::lock_guard lk(mu);
      if (id != profile.ID) return std::nullopt;
      return StarterProfileContext{profile, actions};
    };
    d.acquirePolicy = [this](const base::Context&, uint64_t, const StarterProfile&,
                             const StarterCacheAuthority&) -> base::Result<StarterPolicy> {
      std::lock_guard lk(mu);
      return StarterPolicy{Snapshot(), std::nullopt, false, policyRequest};
    };
    d.runtimePolicyRequest = [this](const StarterProfile&) {
      std::lock_guard lk(mu);
      return policyRequest;
    };
    d.gatewayURL = [this] { return gw.url() + "/"; };
    // The answer is in, the store has not happened yet: where a change of inputs matters.
    d.send = [this, http = NewStarterHTTPSender(std::make_shared<base::HttpClient>())](
                 const base::Context& ctx, const std::string& url, const std::string& token,
                 const starterAPIRequest& request) {
      auto answer = http(ctx, url, token, request);
      if (afterSend) afterSend();
      return answer;
    };
    d.cache = NewStarterCacheAccess(nullptr, store);
    d.emit = [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lk(mu);
      events.emplace_back(name, payload);
    };
    d.recordCompletion = [this](const std::string& result, int64_t, int64_t, bool,
                                std::chrono::milliseconds) {
      std::lock_guard lk(mu);
      completions.push_back(result);
    };
    d.recordLifecycle = [this](const std::string& e) {
      std::lock_guard lk(mu);
      lifecycle.push_back(e);
    };
    generator = std::make_unique<StarterGenerator>(std::move(d));
  }
  static gateway::ResolvePolicySnapshot Snapshot() {
    gateway::ResolvePolicySnapshot s;
    s.Version = 1;
    s.GameID = "skygame";
    s.SpeechLocale = "en-US";
    s.ResponseLocale = "en-US";
    s.InputContextID = testing::kContext;
    s.InputPolicyID = testing::kInputPolicy;
    s.OutputPolicyID = testing::kOutputPolicy;
    s.ProducerPolicyIDs = {testing::kProducer};
    return s;
  }
  FakeReply Answer(std::chrono::milliseconds delay = 0ms) {
    return FakeReply{200, testing::AnswerJson(testing::Request(), Now()).dump(), {}, delay};
  }
  size_t Requests() { return gw.Exchanges().size(); }
  std::vector<std::string> Completions() {
    std::lock_guard lk(mu);
    return completions;
  }

  std::mutex mu;
  StarterProfile profile = testing::Profile();
  std::vector<engine::EffectiveAction> actions = testing::Actions();
  gateway::ResolvePolicyRequest policyRequest;
  std::atomic<bool> signedIn{true};
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> completions, lifecycle;
  FakeGateway gw;
  std::shared_ptr<resolver::FakeCacheStore> store = std::make_shared<resolver::FakeCacheStore>();
  resolver::CacheOwnerScope scope;
  std::function<void()> afterSend;
  std::unique_ptr<StarterGenerator> generator;
};

TEST_F(StarterGenerationFixture, AnAnswerIsStoredAsProvisionalEntriesAndARepeatReusesIt) {
  gw.Script(kPath, {Answer()});
  auto r = generator->GenerateStarterCommands(" prof-1 ");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Status, "successful");
  EXPECT_EQ(r->Accepted, 2);
  EXPECT_FALSE(r->Reused);
  EXPECT_EQ(r->GuideEntryID, starterEntryID(testing::kRequestID, 1));

  ASSERT_EQ(Requests(), 1u);
  const auto exchanges = gw.Exchanges();
  const auto& sent = exchanges.front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer token-1");
  EXPECT_EQ(sent.headers.at("user-agent"), "OmbrelClient/1.0");
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  EXPECT_TRUE(sent.headers.contains("x-app-version"));
  EXPECT_EQ(sent.body, EncodeStarterRequest(testing::Request()).value());

  auto file = store->Get(scope);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Entries.size(), 2u);
  for (const auto& e : file->Entries) {
    EXPECT_EQ(e.Source, "starter_generated");
    EXPECT_EQ(e.PromotionState, "provisional");
  }
  ASSERT_TRUE(file->StarterGeneration);
  EXPECT_EQ(file->StarterGeneration->ProfileID, "prof-1");
  EXPECT_EQ(file->StarterGeneration->ProducerPolicyID, testing::kProducer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "ombrel:starter-generation-updated");
  EXPECT_EQ(events[0].second["accepted"], 2);

  const int saves = store->saves();
  auto again = generator->GenerateStarterCommands("prof-1");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->Reused);
  EXPECT_EQ(again->Accepted, 2);
  EXPECT_EQ(again->Status, "successful");
  EXPECT_EQ(Requests(), 1u) << "reuse sends nothing";
  EXPECT_EQ(store->saves(), saves) << "reuse writes nothing";
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(Completions(), (std::vector<std::string>{"successful", "reused"}));

  // A changed binding is a new request.
  {
    std::lock_guard lk(mu);
    actions[0].Binding->Key = "J";
  }
  gw.Script(kPath, {Answer()});
  auto changed = generator->GenerateStarterCommands("prof-1");
  ASSERT_FALSE(changed);
  EXPECT_EQ(ErrorOf(changed), "starter generation response did not match the current request");
  EXPECT_EQ(Requests(), 2u);
}

TEST_F(StarterGenerationFixture, EarlyRefusalsSendNothing) {
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands(" ")), "profile id required");
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands("nobody")), "profile not found");
  {
    std::lock_guard lk(mu);
    profile.CacheWarmingEnabled = false;
  }
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands("prof-1")),
            "starter generation is disabled for this profile");
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"disabled"}));
  EXPECT_EQ(Requests(), 0u);
  EXPECT_FALSE(generator->CancelStarterGeneration()) << "nothing runs";
}

TEST_F(StarterGenerationFixture, OneAtATimeAndACancelEndsTheRequest) {
  gw.Script(kPath, {Answer(1500ms)});
  base::Result<StarterGenerationResult> first = base::Fail(base::Error::New("not run"));
  std::thread t([&] { first = generator->GenerateStarterCommands("prof-1"); });
  for (int i = 0; i < 500 && Requests() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands("prof-1")),
            "starter generation is already in progress");
  EXPECT_TRUE(generator->CancelStarterGeneration());
  t.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message().rfind("starter generation failed: generation_cancelled:", 0), 0u)
      << first.error().Message();
  EXPECT_TRUE(base::Is(first.error(), base::ContextCanceled()));
  EXPECT_FALSE(store->Get(scope));
  EXPECT_EQ(Completions(), (std::vector<std::string>{"cancelled"}));
}

TEST_F(StarterGenerationFixture, AGenerationTimeoutAnswerIsRetriedOnce) {
  const FakeReply timeout{504, R"({"error":" generation_timeout "})"};
  gw.Script(kPath, {timeout, Answer()});
  EXPECT_TRUE(generator->GenerateStarterCommands("prof-1"));
  EXPECT_EQ(Requests(), 2u);
  generator = nullptr;
  SetUp();
  gw.Script(kPath, {timeout, timeout, Answer()});
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands("prof-1")),
            "starter generation failed: generation_timeout");
  EXPECT_EQ(Requests(), 4u);
  gw.Script(kPath, {FakeReply{429, R"({"error":"generation_limit_reached"})"}, Answer()});
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands("prof-1")),
            "starter generation failed: generation_limit_reached");
  EXPECT_EQ(Requests(), 5u) << "no other error is retried";
  gw.Script(kPath, {FakeReply{500, R"({"error":"secret_internal"})"}});
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands("prof-1")),
            "starter generation failed");
}

TEST(StarterSender, TheTokenTravelsOnlyOverTLSOrToLoopback) {
  auto send = NewStarterHTTPSender(std::make_shared<base::HttpClient>());
  for (const char* url : {"http://gateway.example.com", "not a url", ""}) {
    auto r = send(base::Context::Background(), url, "token-1", testing::Request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "could not prepare starter generation request") << url;
  }
}

TEST_F(StarterGenerationFixture, TheAnswerBodyIsLimitedToOneMebibyte) {
  nlohmann::json body = testing::AnswerJson(testing::Request(), Now());
  body["padding"] = "";
  const size_t base = body.dump().size();
  body["padding"] = std::string(1048577 - base, 'x');
  ASSERT_EQ(body.dump().size(), 1048577u);
  gw.Script(kPath, {FakeReply{200, body.dump()}});
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands("prof-1")),
            "starter generation response unavailable");
  body["padding"] = std::string(1048576 - base, 'x');
  gw.Script(kPath, {FakeReply{200, body.dump()}});
  EXPECT_TRUE(generator->GenerateStarterCommands("prof-1"));
  SetUp();
  gw.Script(kPath, {FakeReply{200, "{not json"}});
  EXPECT_EQ(ErrorOf(generator->GenerateStarterCommands("prof-1")),
            "starter generation response was invalid");
}

TEST_F(StarterGenerationFixture, InputsThatChangeBeforeTheStoreLeaveTheCacheAlone) {
  struct Change {
    const char* want;
    std::function<void()> apply;
  };
  const std::vector<Change> changes{
      {"cache operation authority changed", [this] { signedIn = false; }},
      {"starter generation language policy changed",
       [this] {
         std::lock_guard lk(mu);
         policyRequest.InputContextID = "si1_other";
       }},
      {"starter generation inputs changed",
       [this] {
         std::lock_guard lk(mu);
         profile.ActiveBindingSetID = "alt";
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.want);
    generator = nullptr;
    SetUp();
    gw.Script(kPath, {Answer()});
    afterSend = c.apply;
    auto r = generator->GenerateStarterCommands("prof-1");
    afterSend = nullptr;
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorOf(r), c.want);
    EXPECT_FALSE(store->Get(scope));
    signedIn = true;
    profile = testing::Profile();
    policyRequest.InputContextID = testing::kContext;
  }
}

}  // namespace
}  // namespace ombrel::app
