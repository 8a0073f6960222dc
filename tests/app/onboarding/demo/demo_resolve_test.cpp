// The demo resolve: the client's attempt accounting against the server's answers, renewal,
// the conversation context, supersession, and the validation of results.
#include <gtest/gtest.h>

#include <thread>

#include "app/onboarding/demo/demo_result.h"
#include "demo_fixture.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using namespace testing;

TEST(DemoResolve, AttemptsTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    int64_t left;         // attempts afterwards, of 3 issued
    const char* outcome;  // or the error
  };
  const std::string matched2 = MatchedAnswer(2).dump();
  const std::vector<Case> cases = {
      {"200 with 2 remaining", 200, matched2, 2, "matched"},
      {"429 spends none", 429, R"({"error":"rate_limited"})", 3, "unavailable"},
      {"500 spends one", 500, "", 2, "onboarding demo resolve request was rejected"},
      {"502 spends one", 502, "", 2, "unavailable"},
      {"503 rate limited at the issued count", 503, R"({"error":"resolver_rate_limited","attempts_remaining":3})", 3,
       "unavailable"},
      {"503 rate limited above the issued count", 503, R"({"error":"resolver_rate_limited","attempts_remaining":4})", 2,
       "unavailable"},
      {"503 rate limited with 1 used", 503, R"({"error":"global_limit_exceeded","attempts_remaining":2})", 2,
       "unavailable"},
      {"502 invalid response uncounted", 502, R"({"error":"resolver_invalid_response","attempts_remaining":3})", 3,
       "unavailable"},
      {"503 demo disabled", 503, R"({"error":"demo_disabled"})", 3, "unavailable"},
      {"404 spends none", 404, "", 3, "onboarding demo resolve request was rejected"},
      {"200 above the issued count", 200, MatchedAnswer(4).dump(), 2, "onboarding demo resolve response is invalid"},
      {"200 with an unknown key", 200, MatchedAnswer(2, {{"debug", true}}).dump(), 2,
       "onboarding demo response is invalid"},
      {"200 invalid result", 200, MatchedAnswer(2, {{"result", {{"type", "single_action"}, {"text", "x"}}}}).dump(), 2,
       "onboarding demo matched result is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoRig rig;
    rig.Open(3);
    rig.api.Answer(kResolvePath, {{c.status, c.body}});
    auto r = rig.Resolve();
    if (r) {
      EXPECT_EQ(r->Outcome, c.outcome);
      EXPECT_EQ(r->AttemptsRemaining, c.left);
      EXPECT_EQ(r->Session.AttemptsRemaining, c.left);
    } else {
      EXPECT_EQ(r.error().Message(), c.outcome);
    }
    EXPECT_EQ(rig.AttemptsLeft(), c.left);
  }
}

TEST(DemoResolve, RequestCarriesSessionTranscriptLocalesAndContext) {
  DemoRig rig;
  *rig.langs = demoLanguageSettings{"fr", "de-AT"};
  rig.Open(3);
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(2).dump()}});
  auto r = rig.Resolve("  baisse le train  ");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->PlaybackToken, "pb-1");
  ASSERT_TRUE(r->Result);
  EXPECT_EQ(r->Result->Steps.at(0).ActionID, "gear");
  json sent = rig.api.Seen(kResolvePath).at(0).body;
  EXPECT_EQ(sent, (json{{"capability_token", "cap-1"},
                        {"game_id", "space-trader"},
                        {"transcript", "baisse le train"},
                        {"request_nonce", "nonce-1"},
                        {"speech_locale", "fr-FR"},
                        {"response_locale", "de-DE"},
                        {"context", nullptr}}));

  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(1, {{"context", "ctx-2"}}).dump()}});
  ASSERT_TRUE(rig.Resolve());
  EXPECT_EQ(rig.api.Seen(kResolvePath).at(1).body["context"], "ctx-1");

  // Invalidation drops the context but spends from the same attempts.
  rig.demo->InvalidateDemoContext();
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(0).dump()}});
  auto third = rig.Resolve();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->AttemptsRemaining, 0);
  EXPECT_TRUE(rig.api.Seen(kResolvePath).at(2).body["context"].is_null());

  // No attempts left: "exhausted" without a request.
  auto exhausted = rig.Resolve();
  ASSERT_TRUE(exhausted);
  EXPECT_EQ(exhausted->Outcome, "exhausted");
  EXPECT_EQ(rig.api.Seen(kResolvePath).size(), 3u);
}

TEST(DemoResolve, ChangedResponseLanguageSendsNoContext) {
  DemoRig rig;
  rig.Open(3);
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(2).dump()}});
  ASSERT_TRUE(rig.Resolve());
  *rig.langs = demoLanguageSettings{"en", "es"};
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(1).dump()}});
  ASSERT_TRUE(rig.Resolve());
  json second = rig.api.Seen(kResolvePath).at(1).body;
  EXPECT_TRUE(second["context"].is_null());
  EXPECT_EQ(second["response_locale"], "es-ES");

  *rig.langs = demoLanguageSettings{"xx", ""};
  EXPECT_EQ(rig.Resolve().error().Message(), "onboarding demo speech language is invalid");
  *rig.langs = demoLanguageSettings{"en", "klingon"};
  EXPECT_EQ(rig.Resolve().error().Message(), "onboarding demo response language is invalid");
  *rig.langs = std::nullopt;
  EXPECT_EQ(rig.Resolve().error().Message(), "onboarding demo language settings are unavailable");
}

TEST(DemoResolve, RenewalNearExpiryNeverRaisesTheAttempts) {
  DemoRig rig;
  rig.Open(3, nullptr, std::chrono::seconds(60));
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(2).dump()}});
  ASSERT_TRUE(rig.Resolve());
  rig.clock.Advance(std::chrono::seconds(45));  // now within 20 s of expiry
  rig.api.Answer(kSessionPath, {{201, SessionBody(rig.clock, 3, std::chrono::minutes(10), nullptr, "cap-2")}});
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(2).dump()}});
  auto r = rig.Resolve();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->AttemptsRemaining, 1);  // budget 2 after renewal, 1 of 3 used since
  EXPECT_EQ(rig.api.Seen(kSessionPath).size(), 2u);
  json sent = rig.api.Seen(kResolvePath).at(1).body;
  EXPECT_EQ(sent["capability_token"], "cap-2");
  EXPECT_TRUE(sent["context"].is_null());

  // A failed renewal clears the session.
  rig.clock.Advance(std::chrono::minutes(10) - std::chrono::seconds(10));
  rig.api.Answer(kSessionPath, {{500, ""}});
  EXPECT_EQ(rig.Resolve().error().Message(), "onboarding demo session request was rejected");
  EXPECT_EQ(rig.Resolve().error().Message(), "onboarding demo session is unavailable");
}

TEST(DemoResolve, TransportFailureSpendsOneAndIsUnavailable) {
  DemoRig rig;
  rig.Open(3);
  rig.http->down = true;
  auto r = rig.Resolve();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Outcome, "unavailable");
  EXPECT_EQ(r->AttemptsRemaining, 2);
  rig.http->down = false;
  // The server's count shows the attempt was never used: it comes back.
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(2).dump()}});
  EXPECT_EQ(rig.Resolve()->AttemptsRemaining, 2);
}

TEST(DemoResolve, InvalidationDuringAResolveSupersedesItButKeepsTheServersCount) {
  DemoRig rig;
  rig.Open(3);
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(2).dump(), 300}});
  base::Result<DemoResolveResult> r = base::Fail(base::Error::New("not run"));
  std::thread t([&] { r = rig.Resolve(); });
  while (rig.api.Seen(kResolvePath).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  rig.demo->InvalidateDemoContext();
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "onboarding demo resolve was superseded");
  EXPECT_EQ(rig.AttemptsLeft(), 2);
}

TEST(DemoResolve, TranscriptAndGameChecks) {
  DemoRig rig;
  rig.Open(3);
  rig.api.Answer(kResolvePath, {{429, "{}"}});
  std::string accented;
  for (int i = 0; i < 180; ++i) accented += "é";
  EXPECT_TRUE(rig.Resolve(accented));
  for (const std::string& bad : {accented + "é", std::string("   ")}) {
    EXPECT_EQ(rig.Resolve(bad).error().Message(), "onboarding demo request is invalid");
  }
  EXPECT_EQ(rig.demo->ResolveDemo("Space", "hi").error().Message(), "onboarding demo request is invalid");
  EXPECT_EQ(rig.demo->ResolveDemo("custom", "hi").error().Message(), "onboarding demo session is unavailable");
  EXPECT_EQ(rig.api.Seen(kResolvePath).size(), 1u);
}

// Answers run through decoding, reading and validation as the resolve does.
base::Result<DemoResolveResult> Validate(const json& answer) {
  const std::string body = answer.dump();
  json doc = TRY(decodeBoundedDemoResponse(body, demoResolveResponseSchema()));
  return validatedDemoResolveResult(TRY(readDemoResolveResponse(doc, body)));
}

TEST(DemoResolve, ResultValidationTable) {
  const json lookup = {{"answer", "Mars"},
                       {"confidence", 0.9},
                       {"sources", {{{"title", "Atlas"}, {"url", "https://atlas.example/mars"}, {"domain", "atlas.example"}}}},
                       {"retrieved_at", "2030-01-01T00:00:00Z"},
                       {"expires_at", "2030-01-02T00:00:00Z"},
                       {"cache", "miss"}};
  auto lookupAnswer = [&](const json& change) {
    json l = lookup;
    l.update(change);
    return MatchedAnswer(2, {{"outcome", "lookup"}, {"result", {{"type", "lookup"}, {"text", "Mars"}, {"lookup", l}}}});
  };
  auto step = [](const json& s) {
    json base = {{"type", "command"}, {"action_id", "gear"}, {"display_name", "Gear"}};
    base.update(s);
    return MatchedAnswer(2, {{"result", {{"type", "multi_action"}, {"text", "x"}, {"steps", {base}}}}});
  };
  json three = lookup["sources"][0];
  struct Case {
    const char* name;
    json answer;
    const char* error;  // "" valid
  };
  const std::vector<Case> cases = {
      {"matched", MatchedAnswer(2), ""},
      {"noop without token or text",
       {{"outcome", "noop"}, {"request_id", "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f"}, {"result", {{"type", "noop"}, {"text", ""}}},
        {"attempts_remaining", 1}},
       ""},
      {"exhausted with 0", {{"outcome", "exhausted"}, {"attempts_remaining", 0}}, ""},
      {"exhausted with 1", {{"outcome", "exhausted"}, {"attempts_remaining", 1}}, "onboarding demo request ID is invalid"},
      {"matched without token", MatchedAnswer(2, {{"playback_token", " "}}), "onboarding demo resolve response is invalid"},
      {"negative attempts", MatchedAnswer(-1), "onboarding demo resolve response is invalid"},
      {"matched without steps", MatchedAnswer(2, {{"result", {{"type", "single_action"}, {"text", "x"}}}}),
       "onboarding demo matched result is invalid"},
      {"matched of type lookup", MatchedAnswer(2, {{"result", {{"type", "lookup"}, {"text", "x"}}}}),
       "onboarding demo matched result type is invalid"},
      {"unknown outcome", MatchedAnswer(2, {{"outcome", "maybe"}}), "onboarding demo outcome is invalid"},
      {"blank text", MatchedAnswer(2, {{"result", {{"type", "single_action"}, {"text", " "}}}}),
       "onboarding demo semantic result is invalid"},
      {"confidence 1.5", step({{"confidence", 1.5}}), "onboarding demo step confidence is invalid"},
      {"negative duration", step({{"duration_ms", -1}}), "onboarding demo step duration is invalid"},
      {"smoothing", step({{"smoothing", "bounce"}}), "onboarding demo step smoothing is invalid"},
      {"step type", step({{"type", "jump"}}), "onboarding demo step type is invalid"},
      {"command without action", step({{"action_id", " "}}), "onboarding demo command preview is invalid"},
      {"tts step with anything", step({{"type", "tts"}, {"action_id", ""}, {"tts", "hello"}, {"value", 3}}), ""},
      {"lookup", lookupAnswer(json::object()), ""},
      {"lookup with 4 sources", lookupAnswer({{"sources", {three, three, three, three}}}),
       "onboarding demo lookup response is invalid"},
      {"lookup ftp source", lookupAnswer({{"sources", {{{"title", "A"}, {"url", "ftp://a.example/x"}, {"domain", "a"}}}}}),
       "onboarding demo lookup source is invalid"},
      {"lookup expiry equals retrieval", lookupAnswer({{"expires_at", "2030-01-01T00:00:00Z"}}),
       "onboarding demo lookup freshness is invalid"},
      {"lookup source date", lookupAnswer({{"source_time", "yesterday"}}), "onboarding demo lookup source date is invalid"},
      {"lookup cache", lookupAnswer({{"cache", "warm"}}), "onboarding demo lookup response is invalid"},
      {"lookup unknown key", lookupAnswer({{"score", 1}}), "onboarding demo response is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Validate(c.answer);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace ombrel::app
