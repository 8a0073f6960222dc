#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/auth/fake_product_api.h"
#include "app/sessionfeedback/service.h"
#include "base/time/fake_clock.h"
#include "base/http/http_client.h"
#include "base/errors/log.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ombrel::testing::ReadFile;
using ombrel::testing::WriteFile;

SessionFeedbackEnv Env(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SessionFeedbackConfig, EnvironmentOverridesFallBackWhenUnreadable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string version;
    double rate;
    std::chrono::nanoseconds minimum;
    bool forced, automated, enabled;
  };
  const std::vector<Case> cases = {
      {{}, "1.2.0", 0.25, 5min, false, false, true},
      {{{"OMBREL_EXIT_INTERVIEW_SAMPLE_RATE", "1.5"}}, "1.2.0", 0.25, 5min, false, false, true},
      {{{"OMBREL_EXIT_INTERVIEW_SAMPLE_RATE", "often"}}, "1.2.0", 0.25, 5min, false, false, true},
      {{{"OMBREL_EXIT_INTERVIEW_SAMPLE_RATE", " 1 "}}, "1.2.0", 1, 5min, false, false, true},
      {{{"OMBREL_EXIT_INTERVIEW_MINIMUM_SESSION", "0"}}, "1.2.0", 0.25, 0s, false, false, true},
      {{{"OMBREL_EXIT_INTERVIEW_MINIMUM_SESSION", "1h30m"}}, "1.2.0", 0.25, 90min, false, false, true},
      {{{"OMBREL_EXIT_INTERVIEW_MINIMUM_SESSION", "-5m"}}, "1.2.0", 0.25, 5min, false, false, true},
      {{{"OMBREL_EXIT_INTERVIEW_MINIMUM_SESSION", "5"}}, "1.2.0", 0.25, 5min, false, false, true},
      {{{"OMBREL_FORCE_EXIT_INTERVIEW", "1"}}, "1.2.0", 0.25, 5min, false, false, true},
      {{{"OMBREL_FORCE_EXIT_INTERVIEW", "1"}}, "1.3.0-DEV", 0.25, 5min, true, false, true},
      {{{"CI", "true"}}, "1.2.0", 0.25, 5min, false, true, true},
      {{{"OMBREL_ANALYTICS_TRAFFIC_CLASS", " Automated "}}, "1.2.0", 0.25, 5min, false, true, true},
      {{{"OMBREL_AUTOMATION", "yes"}}, "1.2.0", 0.25, 5min, false, false, true},
      {{{"OMBREL_EXIT_INTERVIEW_ENABLED", "F"}}, "1.2.0", 0.25, 5min, false, false, false},
  };
  for (const Case& c : cases) {
    const sessionFeedbackConfig got = loadSessionFeedbackConfig(c.version, Env(c.env));
    const std::string name = c.env.empty() ? "defaults" : c.env.begin()->first + "=" + c.env.begin()->second;
    EXPECT_DOUBLE_EQ(got.SampleRate, c.rate) << name;
    EXPECT_EQ(got.MinimumSession, c.minimum) << name;
    EXPECT_EQ(got.Forced, c.forced) << name;
    EXPECT_EQ(got.Automated, c.automated) << name;
    EXPECT_EQ(got.Enabled, c.enabled) << name;
  }
  EXPECT_EQ(parseSessionFeedbackDuration("1.5h"), 90min);
  EXPECT_EQ(parseSessionFeedbackDuration("250\xC2\xB5s"), 250us);
  EXPECT_EQ(parseSessionFeedbackDuration("3ms2us"), 3002us);
  for (const char* bad : {"", "h", "1x", ".s", "1", "9999999999999h"}) EXPECT_FALSE(parseSessionFeedbackDuration(bad)) << bad;
}

TEST(SessionFeedbackDecision, SamplingFollowsAdverseOutcomesAndCooldowns) {
  EXPECT_DOUBLE_EQ(sessionFeedbackSampleRate(10, 6, 0.25), 1);
  EXPECT_DOUBLE_EQ(sessionFeedbackSampleRate(10, 3, 0.25), 0.3);
  EXPECT_DOUBLE_EQ(sessionFeedbackSampleRate(10, 2, 0.25), 0.25);
  EXPECT_DOUBLE_EQ(sessionFeedbackSampleRate(0, 2, 0.25), 0.25);

  const sessionFeedbackConfig config;
  const base::Time now = base::Time::FromUnix(1'800'000'000);
  sessionFeedbackDecisionInputs in{.eligible = true, .onboardingComplete = true, .sessionDuration = 6min,
                                   .meaningful = 3, .naturalAttempts = 10, .adverse = 6, .reason = "user",
                                   .sample = 0.99, .automated = false, .forced = false};
  sessionFeedbackState state;
  EXPECT_TRUE(shouldShowSessionFeedback(config, now, state, in));
  struct Case {
    std::string what;
    std::function<void(sessionFeedbackDecisionInputs&, sessionFeedbackState&)> change;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"a four-minute session", [](auto& i, auto&) { i.sessionDuration = 4min; }, false},
      {"onboarding not configured", [](auto& i, auto&) { i.onboardingComplete = false; }, false},
      {"an automated run", [](auto& i, auto&) { i.automated = true; }, false},
      {"an automated run, forced", [](auto& i, auto&) { i.automated = true; i.forced = true; }, true},
      {"not the user's exit", [](auto& i, auto&) { i.reason = "update"; i.forced = true; }, false},
      {"nothing done", [](auto& i, auto&) { i.meaningful = 0; }, false},
      {"3 of 10 adverse, sample 0.3", [](auto& i, auto&) { i.adverse = 3; i.sample = 0.3; }, false},
      {"skipped 335 h ago", [&](auto&, auto& s) { s.LastOutcome = "skipped"; s.LastOutcomeAt = now.Add(-335h); }, false},
      {"skipped 336 h ago", [&](auto&, auto& s) { s.LastOutcome = "skipped"; s.LastOutcomeAt = now.Add(-336h); }, true},
      {"submitted 719 h ago", [&](auto&, auto& s) { s.LastOutcome = "submitted"; s.LastOutcomeAt = now.Add(-719h); }, false},
      {"submitted 720 h ago", [&](auto&, auto& s) { s.LastOutcome = "submitted"; s.LastOutcomeAt = now.Add(-720h); }, true},
  };
  for (const Case& c : cases) {
    sessionFeedbackDecisionInputs i = in;
    sessionFeedbackState s;
    c.change(i, s);
    EXPECT_EQ(shouldShowSessionFeedback(config, now, s, i), c.shown) << c.what;
  }
}

engine::ActionLogEntry Entry(std::string kind, std::string source, std::optional<engine::CommandOutcome> outcome) {
  engine::ActionLogEntry e;
  e.Kind = std::move(kind);
  e.Source = std::move(source);
  e.Outcome = std::move(outcome);
  return e;
}

class SessionFeedbackTest : public ::testing::Test {
 protected:
  std::unique_ptr<SessionFeedbackService> NewService(std::map<std::string, std::string> env = {}) {
    SessionFeedbackOptions o;
    o.statePath = dir / "session_feedback.json";
    o.version = "1.4.0";
    o.transport = NewHTTPSessionFeedbackTransport(api.Url() + "/", "1.4.0", [this] { return token; }, http);
    o.env = Env(env);
    o.clock = &clock;
    o.sample = [this] { return sample; };
    o.owner = [this] { return owner; };
    auto s = std::make_unique<SessionFeedbackService>(std::move(o));
    s->configure({.onboarding = [] { return true; },
                  .context = [] { return sessionFeedbackContext{"", " en-GB ", true}; },
                  .show = [this] { events.push_back("show"); },
                  .quit = [this] { events.push_back("quit"); },
                  .ending = [this] { events.push_back("ending"); },
                  .analytics = [this](const std::string& e) { events.push_back(e); }});
    return s;
  }

  // A session long enough, with one command, that the sample lets through.
  void Eligible(SessionFeedbackService& s) {
    s.start();
    s.recordInteraction(Entry("", "manual", std::nullopt));
    clock.Advance(6min);
  }

  ombrel::testing::TempDir dir;
  base::FakeClock clock;
  testing::FakeProductApi api;
  std::shared_ptr<base::HttpClient> http = std::make_shared<base::HttpClient>();
  std::string token = "tok-alice";
  std::string owner = "user:alice";
  double sample = 0.1;
  std::vector<std::string> events;
};

TEST_F(SessionFeedbackTest, CountsOneNaturalAttemptPerCommand) {
  auto s = NewService();
  const engine::CommandOutcome noop{.CommandID = "c1", .Lane = "remote_ai", .Outcome = "noop"};
  s->recordInteraction(Entry("watcher", "watcher", noop));
  s->recordInteraction(Entry("", "gateway", noop));
  s->recordInteraction(Entry("", "gateway", noop));
  s->recordInteraction(Entry("", "system_chat", engine::CommandOutcome{
                                                   .CommandID = "c2", .Lane = "local_cache", .Outcome = "resolution_failed",
                                                   .ErrorCategory = "confirmation_cancelled"}));
  engine::CommandOutcome starter{.CommandID = "c3", .Lane = "manual", .Outcome = "executed"};
  starter.StarterMatcherKind = "exact";
  s->recordInteraction(Entry("", "manual", starter));
  const sessionFeedbackMetrics m = s->metrics();
  EXPECT_EQ(m.MeaningfulInteractions, 4);
  EXPECT_EQ(m.NaturalAttempts, 2);
  EXPECT_EQ(m.AdverseNaturalOutcomes, 1);
  EXPECT_EQ(m.Failures, 3);
  EXPECT_EQ(m.SystemCommands, 1);
  EXPECT_EQ(m.StarterCommands, 1);
  EXPECT_EQ(m.ExecutedActions, 1);
  EXPECT_EQ(m.ResolverSuccesses, 1);
}

TEST_F(SessionFeedbackTest, ClosingTheWindowWhileAskedSkipsAndQuits) {
  auto s = NewService();
  Eligible(*s);
  EXPECT_TRUE(s->handleWindowClose());
  EXPECT_TRUE(s->isPromptOpen());
  EXPECT_TRUE(s->requestExit("user"));  // held, quit not called again
  EXPECT_TRUE(s->handleWindowClose());
  EXPECT_THAT(events, ElementsAre("exit_interview_shown", "show", "exit_interview_skipped", "quit"));
  EXPECT_FALSE(s->requestExit("user"));
  EXPECT_EQ(s->state().LastOutcome, "skipped");
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(SessionFeedbackTest, SubmitChecksItsInputAndSendsThePayload) {
  api.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/session-feedback") return false;
    r.status = 202;
    return true;
  });
  auto s = NewService();
  Eligible(*s);
  ASSERT_TRUE(s->requestExit("user"));
  EXPECT_EQ(s->Submit(0, "").Message(), "rating must be between 1 and 5");
  EXPECT_EQ(s->Submit(3, std::string(2001, 'x')).Message(), "feedback must be at most 2000 characters");
  EXPECT_TRUE(s->isPromptOpen());
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\xC3\xA9";  // 2000 characters, 4000 bytes
  EXPECT_FALSE(s->Submit(3, "  " + text + " "));
  s->Flush();
  const auto sent = api.RequestsTo("/v1/session-feedback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("authorization"), "Bearer tok-alice");
  EXPECT_EQ(sent[0].Header("x-app-version"), "1.4.0");
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["rating"], 3);
  EXPECT_EQ(body["feedback_text"], text);
  EXPECT_EQ(body["lifecycle_stage"], "unknown");
  EXPECT_EQ(body["game_id"], "unknown");
  EXPECT_EQ(body["speech_locale"], "en-GB");
  EXPECT_EQ(body["session_duration_seconds"], 360);
  EXPECT_EQ(body["installation_id"], s->state().InstallationID);
  EXPECT_FALSE(s->state().Pending);
  // Launches stop being taken before the send: the copy is ending from the submission on.
  EXPECT_THAT(events, ElementsAre("exit_interview_shown", "show", "exit_interview_submitted", "ending", "quit"));
}

// A failed send stays in the file and goes again at the next start, for the account that made
// it only.
TEST_F(SessionFeedbackTest, AFailedSubmissionIsResentAtTheNextStartForItsOwnAccountOnly) {
  int status = 500;
  api.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/session-feedback") return false;
    r.status = status;
    return true;
  });
  std::string responseID;
  {
    auto s = NewService();
    Eligible(*s);
    ASSERT_TRUE(s->requestExit("user"));
    ASSERT_FALSE(s->Submit(4, "fine"));
    s->Flush();
    ASSERT_TRUE(s->state().Pending);
    responseID = s->state().Pending->ResponseID;
  }
  EXPECT_NE(ReadFile(dir / "session_feedback.json").find("\"pending\""), std::string::npos);

  // Another account signed in at the next start: nothing is sent with its token.
  owner = "user:bob";
  token = "tok-bob";
  status = 202;
  {
    auto s = NewService();
    s->start();
    s->Flush();
    EXPECT_EQ(api.RequestsTo("/v1/session-feedback").size(), 1u);
    EXPECT_TRUE(s->state().Pending);
  }
  // The same account again: sent with the same response ID, and cleared by the 202.
  owner = "user:alice";
  token = "tok-alice";
  {
    auto s = NewService();
    s->start();
    s->Flush();
    const auto sent = api.RequestsTo("/v1/session-feedback");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].Header("authorization"), "Bearer tok-alice");
    EXPECT_EQ(nlohmann::json::parse(sent[1].body)["response_id"], responseID);
    EXPECT_FALSE(s->state().Pending);
  }
  EXPECT_EQ(ReadFile(dir / "session_feedback.json").find("\"pending\""), std::string::npos);
}

TEST_F(SessionFeedbackTest, AnotherAccountsSubmissionIsDroppedOnceTooOld) {
  api.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/session-feedback") return false;
    r.status = 500;
    return true;
  });
  {
    auto s = NewService();
    Eligible(*s);
    ASSERT_TRUE(s->requestExit("user"));
    ASSERT_FALSE(s->Submit(2, ""));
  }
  owner = "user:bob";
  clock.Advance(kSessionFeedbackPendingRetention - 1h);
  NewService()->start();
  clock.Advance(2h);
  auto s = NewService();
  EXPECT_TRUE(s->state().Pending);
  s->start();
  EXPECT_FALSE(s->state().Pending);
  EXPECT_EQ(api.RequestsTo("/v1/session-feedback").size(), 1u);
}

// A file of another version, a broken one and one without an installation ID are replaced
// with fresh contents, each only after a copy of it is set aside and a line logged.
TEST_F(SessionFeedbackTest, ADamagedStateFileIsSetAsideAndReplaced) {
  const struct {
    std::string bytes, problem;
  } cases[] = {
      {R"({"version":2,"installation_id":"old-id"})", "unknown version 2"},
      {R"({"version":1,"installation_id":"old-id")", ""},
      {R"({"version":1,"installation_id":""})", "no installation ID"},
  };
  for (const auto& c : cases) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
    WriteFile(dir / "session_feedback.json", c.bytes);
    std::vector<std::string> logged;
    base::LogSink prev = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
    auto s = NewService();
    base::SetLogSink(prev);
    EXPECT_EQ(s->state().Version, 1);
    EXPECT_NE(s->state().InstallationID, "old-id");
    EXPECT_EQ(s->state().InstallationID.size(), 36u);
    const auto saved = nlohmann::json::parse(ReadFile(dir / "session_feedback.json"));
    EXPECT_EQ(saved["installation_id"], s->state().InstallationID);
    EXPECT_EQ(saved["last_shown_at"], "0001-01-01T00:00:00Z");
    const auto copies = ombrel::testing::NamesStartingWith(dir.path(), "session_feedback.json.damaged-");
    ASSERT_EQ(copies.size(), 1u) << c.bytes;
    EXPECT_EQ(ReadFile(dir / copies[0]), c.bytes);
    ASSERT_EQ(logged.size(), 1u) << c.bytes;
    EXPECT_NE(logged[0].find("[SessionFeedback] state damaged: " + c.problem), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("set aside as " + copies[0]), std::string::npos) << logged[0];
  }
}

TEST_F(SessionFeedbackTest, AnUnwritableStateOpensNoPromptEvenForced) {
  SessionFeedbackOptions o;
  o.statePath = dir / "session_feedback.json";
  o.version = "2.0.0-dev";
  o.env = Env({{"OMBREL_FORCE_EXIT_INTERVIEW", "1"}});
  o.clock = &clock;
  o.writeState = [](const auto&, const auto&) { return base::Error::New("disk full"); };
  SessionFeedbackService s(std::move(o));
  s.configure({.onboarding = nullptr, .context = nullptr, .show = nullptr,
               .quit = [this] { events.push_back("quit"); }, .analytics = nullptr});
  ASSERT_TRUE(s.config().Forced);
  EXPECT_FALSE(s.requestExit("user"));
  EXPECT_THAT(events, ElementsAre("quit"));
}

}  // namespace
}  // namespace ombrel::app
