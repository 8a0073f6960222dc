// The demo session: what is sent, which answers open a session, which mean "unavailable",
// which are refused, and how a later creation supersedes one in flight; the playback report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "app/shell/bridge/bridge_args.h"
#include "demo_fixture.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using namespace testing;


// What the UI is answered for each demo record, with optional fields set and left out (a whole
// double as an integer, as the one encoder writes numbers).
template <typename T>
std::string UiAnswer(const T& record) {
  return RecordJson(record).value().dump();
}

TEST(DemoRecords, AnswersToTheUiKeepTheirForm) {
  const DemoQualityReviewPolicy policy{true, true, false, "transcript", 30, 4096};
  DemoSessionStatus open{true, 2, "2025-06-15T15:06:40Z", "", policy};
  DemoPreviewStep full{"key_press", "fire", "Fire", 0.5, 120, 1.0, "linear", "pew", "Firing"};
  DemoPreviewStep bare{"wait"};
  DemoLookupAnswer lookup{"Forty-two", 0.75, {{"Guide", "https://e.test/a", "e.test"}},
                          "2025-06-15T15:00:00Z", "", "2025-06-16T15:00:00Z", "miss"};
  DemoResolveResult resolved{"matched", "req-1", "tok-1",
                             DemoSemanticResult{"sequence", "Fire twice", {full, bare}, "volley", true, lookup},
                             1, "", open};
  DemoResolveResult refused{"refused", "", "", std::nullopt, 0, "Try again <later>", {}};
  DemoDataRecord pending{.ID = "r1", .Label = "Preview reference 1", .Availability = "pending",
                         .CreatedAt = "2025-06-15T15:06:40Z"};
  DemoDataRecord available = pending;
  available.Availability = "available";
  available.ReturnedResult = R"({"type":"single_action","text":"x"})";
  available.ErrorCode = "timeout";
  available.TotalMS = 350;
  struct Case {
    const char* name;
    std::string got, want;
  };
  const Case cases[] = {
      {"open session", UiAnswer(open), 
         R"({"attemptsRemaining":2,"enabled":true,"expiresAt":"2025-06-15T15:06:40Z","qualityReviewPol)"
         R"(icy":{"advertised":true,"capture":"transcript","enabled":true,"maxTranscriptBytes":4096,"r)"
         R"(equired":false,"retentionDays":30}})"},
      {"closed session", UiAnswer(DemoSessionStatus{}), 
         R"({"attemptsRemaining":0,"enabled":false,"qualityReviewPolicy":{"advertised":false,"capture")"
         R"(:"","enabled":false,"maxTranscriptBytes":0,"required":false,"retentionDays":0}})"},
      {"resolved", UiAnswer(resolved), 
         R"({"attemptsRemaining":1,"outcome":"matched","playbackToken":"tok-1","requestId":"req-1","re)"
         R"(sult":{"lookup":{"answer":"Forty-two","cache":"miss","confidence":0.75,"expiresAt":"2025-0)"
         R"(6-16T15:00:00Z","retrievedAt":"2025-06-15T15:00:00Z","sources":[{"domain":"e.test","title")"
         R"(:"Guide","url":"https://e.test/a"}]},"saveSequence":true,"sequenceName":"volley","steps":[)"
         R"({"actionId":"fire","confidence":0.5,"displayName":"Fire","durationMs":120,"smoothing":"lin)"
         R"(ear","text":"pew","tts":"Firing","type":"key_press","value":1},{"type":"wait"}],"text":")"
         R"(Fire twice","type":"sequence"},"session":{"attemptsRemaining":2,"enabled":true,"expiresAt")"
         R"(:"2025-06-15T15:06:40Z","qualityReviewPolicy":{"advertised":true,"capture":"transcript","e)"
         R"(nabled":true,"maxTranscriptBytes":4096,"required":false,"retentionDays":30}}})"},
      {"refused", UiAnswer(refused), 
         R"({"attemptsRemaining":0,"message":"Try again <later>","outcome":"refused","session":{"attem)"
         R"(ptsRemaining":0,"enabled":false,"qualityReviewPolicy":{"advertised":false,"capture":"","en)"
         R"(abled":false,"maxTranscriptBytes":0,"required":false,"retentionDays":0}}})"},
      {"pending record", UiAnswer(pending), 
         R"({"availability":"pending","createdAt":"2025-06-15T15:06:40Z","errorCode":null,"expiresAt":)"
         R"("","gameId":"","id":"r1","label":"Preview reference 1","outcome":"","phrase":"","playbackR)"
         R"(eportedAt":null,"playbackStatus":null,"responseLocale":"","resultType":"","returnedResult")"
         R"(:null,"speechLocale":"","surface":"","totalMs":0})"},
      {"available record", UiAnswer(available), 
         R"({"availability":"available","createdAt":"2025-06-15T15:06:40Z","errorCode":"timeout","expi)"
         R"(resAt":"","gameId":"","id":"r1","label":"Preview reference 1","outcome":"","phrase":"","pl)"
         R"(aybackReportedAt":null,"playbackStatus":null,"responseLocale":"","resultType":"","returned)"
         R"(Result":{"text":"x","type":"single_action"},"speechLocale":"","surface":"","totalMs":350})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(DemoSession, RequestCarriesOnlyTheDemoHeadersAndBody) {
  DemoRig rig;
  DemoSessionStatus s = rig.Open(3);
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.AttemptsRemaining, 3);
  EXPECT_EQ(s.ExpiresAt, rig.clock.In(std::chrono::minutes(10)));
  auto seen = rig.api.Seen(kSessionPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, (json{{"game_id", "space-trader"}, {"diagnostic_privacy_version", 1}}));
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  EXPECT_EQ(seen[0].headers["x-ombrel-app-version"], "1.2.3");
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
  EXPECT_FALSE(seen[0].headers.contains("user-agent"));
  EXPECT_EQ(appVersionHeaderValue("  "), "0.0.0-dev");
}

TEST(DemoSession, AnswersTable) {
  DemoClock clock;
  const std::string ok = SessionBody(clock);
  json unknownNested = json::parse(SessionBody(clock));
  unknownNested["quality_review_policy"] = {{"enabled", true}, {"surprise", 1}};
  json unknownKey = json::parse(ok);
  unknownKey["bonus"] = 1;
  json wrongType = json::parse(ok);
  wrongType["attempts_remaining"] = "3";
  std::string huge = json::parse(ok).dump();
  huge.insert(huge.size() - 1, R"(,"capability_token":")" + std::string(100'000, 'a') + "\"");
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* error;  // "" opens a session; "unavailable" is the unavailable status
  };
  const std::vector<Case> cases = {
      {"valid", 201, ok, ""},
      {"trailing white space", 201, ok + " \n\t", ""},
      {"21 s ahead", 201, SessionBody(clock, 3, std::chrono::seconds(21)), ""},
      {"20 s ahead", 201, SessionBody(clock, 3, std::chrono::seconds(20)), "onboarding demo session response is invalid"},
      {"0 attempts", 201, SessionBody(clock, 0), "onboarding demo session response is invalid"},
      {"4 attempts", 201, SessionBody(clock, 4), "onboarding demo session response is invalid"},
      {"blank token", 201, SessionBody(clock, 3, std::chrono::minutes(1), nullptr, "  "),
       "onboarding demo session response is invalid"},
      {"8193-byte token", 201, SessionBody(clock, 3, std::chrono::minutes(1), nullptr, std::string(8193, 't')),
       "onboarding demo session response is invalid"},
      {"disabled", 201, R"({"enabled":false})", "onboarding demo session response is invalid"},
      {"unknown key", 201, unknownKey.dump(), "onboarding demo response is invalid"},
      {"unknown nested key", 201, unknownNested.dump(), "onboarding demo response is invalid"},
      {"wrong type", 201, wrongType.dump(), "onboarding demo response is invalid"},
      {"second value", 201, ok + " {}", "onboarding demo response is too large or contains trailing data"},
      {"over the limit", 201, huge, "onboarding demo response is invalid"},
      {"not json", 201, "<html>", "onboarding demo response is invalid"},
      {"429", 429, "", "unavailable"},
      {"503", 503, "", "unavailable"},
      {"500", 500, "", "onboarding demo session request was rejected"},
      {"200", 200, ok, "onboarding demo session request was rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoRig rig;
    *rig.clock.t = *clock.t;
    rig.api.Answer(kSessionPath, {{c.status, c.body}});
    auto s = rig.demo->CreateDemoSession("space-trader");
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(s) << s.error().Message();
      EXPECT_TRUE(s->Enabled);
    } else if (std::string_view(c.error) == "unavailable") {
      ASSERT_TRUE(s) << s.error().Message();
      EXPECT_FALSE(s->Enabled);
      EXPECT_EQ(s->Message, "Natural-language demo is temporarily unavailable. Continue setup to use Ombrel.");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), c.error);
    }
  }
}

TEST(DemoSession, UnreachableServerIsUnavailable) {
  DemoRig rig;
  rig.http->down = true;
  auto s = rig.demo->CreateDemoSession("space-trader");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Enabled);
  EXPECT_EQ(s->AttemptsRemaining, 0);
  EXPECT_FALSE(s->Message.empty());
}

TEST(DemoSession, GameIDs) {
  DemoRig rig;
  rig.api.Answer(kSessionPath, {{201, SessionBody(rig.clock)}});
  const std::string max(80, 'a');
  for (const std::string& id : {std::string("custom"), std::string("Space"), std::string("-x"), max + "a",
                                std::string(""), std::string("a_b")}) {
    auto s = rig.demo->CreateDemoSession(id);
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.error().Message(), "game is not available for the onboarding demo");
  }
  EXPECT_TRUE(rig.api.Seen().empty());
  EXPECT_TRUE(rig.demo->CreateDemoSession(max));
  EXPECT_TRUE(rig.demo->CreateDemoSession(" x-1 "));
}

TEST(DemoSession, ReviewPolicyIsAdvertisedOnlyForTheFixedTerms) {
  struct Case {
    json policy;
    bool advertised, enabled;
  };
  json disabled = kAdvertisedPolicy, bigger = kAdvertisedPolicy, other = kAdvertisedPolicy;
  disabled["enabled"] = false;
  bigger["max_transcript_bytes"] = 721;
  other["capture"] = "sampled";
  for (const Case& c : std::vector<Case>{{kAdvertisedPolicy, true, true}, {disabled, true, false},
                                         {bigger, false, false}, {other, false, false}, {nullptr, false, false}}) {
    SCOPED_TRACE(c.policy.dump());
    DemoRig rig;
    DemoSessionStatus s = rig.Open(3, c.policy);
    EXPECT_EQ(s.QualityReviewPolicy.Advertised, c.advertised);
    EXPECT_EQ(s.QualityReviewPolicy.Enabled, c.enabled);
    EXPECT_EQ(rig.demo->currentDemoQualityReviewPolicy().Enabled, c.enabled);
  }
}

TEST(DemoSession, LaterCreationSupersedesOneInFlight) {
  DemoRig rig;
  rig.api.Answer(kSessionPath, {{201, SessionBody(rig.clock, 3), 400}, {201, SessionBody(rig.clock, 2)}});
  base::Result<DemoSessionStatus> first = base::Fail(base::Error::New("not run"));
  std::thread t([&] { first = rig.demo->CreateDemoSession("space-trader"); });
  while (rig.api.Seen(kSessionPath).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto second = rig.demo->CreateDemoSession("space-trader");
  t.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "onboarding demo session was superseded");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->AttemptsRemaining, 2);
}

TEST(DemoSession, PlaybackReportNeedsTheStoredTokenAndClearsIt) {
  DemoRig rig;
  rig.Open(3);
  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(2).dump()}});
  ASSERT_TRUE(rig.Resolve());
  rig.api.Answer(kPlaybackPath, {{204, ""}});

  EXPECT_EQ(rig.demo->ReportDemoPlayback("pb-1", "skipped").Message(), "onboarding demo playback report is invalid");
  EXPECT_EQ(rig.demo->ReportDemoPlayback(" ", "completed").Message(), "onboarding demo playback report is invalid");
  EXPECT_EQ(rig.demo->ReportDemoPlayback("pb-0", "completed").Message(),
            "onboarding demo playback authority is unavailable");
  EXPECT_TRUE(rig.api.Seen(kPlaybackPath).empty());

  // The token outlives a new session.
  rig.Open(3);
  ASSERT_FALSE(rig.demo->ReportDemoPlayback(" pb-1 ", "completed"));
  auto seen = rig.api.Seen(kPlaybackPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, (json{{"capability_token", "cap-1"}, {"playback_token", "pb-1"}, {"outcome", "completed"}}));
  EXPECT_EQ(rig.demo->ReportDemoPlayback("pb-1", "completed").Message(),
            "onboarding demo playback authority is unavailable");

  rig.api.Answer(kResolvePath, {{200, MatchedAnswer(2, {{"playback_token", "pb-2"}}).dump()}});
  ASSERT_TRUE(rig.Resolve());
  rig.api.Answer(kPlaybackPath, {{200, "{}"}});
  EXPECT_EQ(rig.demo->ReportDemoPlayback("pb-2", "failed").Message(), "onboarding demo playback report was rejected");
}

}  // namespace
}  // namespace ombrel::app
