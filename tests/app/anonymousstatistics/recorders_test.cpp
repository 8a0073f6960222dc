#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/anonymousstatistics/service.h"
#include "app/auth/fake_product_api.h"
#include "app/auth/interfaces.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using ::testing::ElementsAre;

constexpr const char* kUkPolicy =
    R"({"mode":"uk_statistical","statistical_analytics_available":true,"statistical_analytics_default_enabled":true})";

// A started service whose policy and store are ready, the worker left out so each pass is ours.
struct Ready {
  ombrel::testing::TempDir tmp;
  testing::FakeProductApi api;
  AnonymousStatisticsService svc{{.dir = tmp / "anonymous-statistics", .apiBaseURL = api.Url(), .appVersion = "1.2.3",
                                  .http = nullptr, .now = nullptr}};
  Ready() {
    api.SetOverride([](const httplib::Request& q, httplib::Response& r) {
      if (q.path == "/v1/analytics/policy") {
        r.status = 200;
        r.set_content(kUkPolicy, "application/json");
        return true;
      }
      if (q.path == "/v1/analytics/events") {
        r.status = 500;  // kept queued, so the test reads what was recorded
        return true;
      }
      return false;
    });
    auto c = base::WithCancel(base::Context::Background());
    c.cancel();
    svc.Start(c.ctx, "accepted", 1);
    (void)svc.flushOnce(base::Context::Background());
  }
  // name -> properties other than the three the service adds
  std::vector<std::pair<std::string, AnalyticsProperties>> Recorded() {
    std::vector<std::pair<std::string, AnalyticsProperties>> out;
    for (auto e : svc.snapshot().Queue) {
      if (e.Name == "app_first_launch") continue;
      for (const char* k : {"app_version", "traffic_class", "platform"}) e.Properties.erase(k);
      out.emplace_back(e.Name, e.Properties);
    }
    return out;
  }
};

AnalyticsProperties P(std::initializer_list<std::pair<const std::string, AnalyticsValue>> l) { return l; }

TEST(AnonymousStatisticsRecorders, CommandOutcomesGiveTheNaturalCommandMilestonesOnce) {
  Ready r;
  r.svc.RecordCommandOutcome({.Lane = "manual", .Outcome = "executed"});         // manual: nothing
  r.svc.RecordCommandOutcome({.Lane = "somewhere", .Outcome = "executed"});      // no source: nothing
  r.svc.RecordCommandOutcome({.Lane = " Remote_AI ", .Outcome = "execution_failed"});
  r.svc.RecordCommandOutcome({.Lane = "local_cache", .Outcome = "executed"});
  const std::string ai = "ai", cached = "cached", success = "success", failure = "failure";
  EXPECT_THAT(r.Recorded(),
              ElementsAre(std::pair{std::string("natural_command_attempted"),
                                    P({{"resolution_source", ai}, {"result", failure}})},
                          std::pair{std::string("first_natural_resolution_succeeded"),
                                    P({{"resolution_source", ai}, {"result", success}})},
                          std::pair{std::string("first_natural_action_succeeded"),
                                    P({{"resolution_source", cached}, {"result", success}})}));
}

TEST(AnonymousStatisticsRecorders, TheChosenSignInMethodTravelsWithTheAuthMilestones) {
  Ready r;
  r.svc.SelectAuthMethod("carrier_pigeon");  // not a method of the plan
  EXPECT_EQ(r.svc.CurrentAuthMethod(), "");
  r.svc.SelectAuthMethod("email_create_account");
  EXPECT_EQ(r.svc.CurrentAuthMethod(), "email_create_account");
  r.svc.RecordCurrentAuthMilestone("account_created", {{"result", std::string("success")}});
  const std::string method = "email_create_account", success = "success";
  EXPECT_THAT(r.Recorded(), ElementsAre(std::pair{std::string("auth_method_selected"), P({{"auth_method", method}})},
                                        std::pair{std::string("account_created"),
                                                  P({{"auth_method", method}, {"result", success}})}));
  // An objection forgets the method with everything else.
  ASSERT_FALSE(r.svc.ApplyPreference("objected"));
  EXPECT_EQ(r.svc.CurrentAuthMethod(), "");
}

class FakeAuth : public AuthStateSource {
 public:
  AuthState GetAuthState() override { return state; }
  Unsubscribe AddAuthStateListener(authStateListener l) override {
    listener = std::move(l);
    return [this] { listener = nullptr; };
  }
  AuthState state;
  authStateListener listener;
};

TEST(AnonymousStatisticsRecorders, SignInAtStartAndLaterAndTheEndOfOnboarding) {
  {
    Ready r;
    FakeAuth auth;
    auth.state.Status = "guest";
    auto off = recordAnonymousStatisticsAuthAfterRestore(&auth, &r.svc);
    EXPECT_TRUE(r.Recorded().empty());
    recordAnonymousStatisticsOnboardingCompleted(&auth, &r.svc);
    auth.listener(auth.state, AuthState{.Status = "authenticated", .UserID = "u1", .Email = "", .Name = ""});
    ASSERT_EQ(r.Recorded().size(), 2u);
    EXPECT_EQ(r.Recorded()[0].first, "guest_setup_completed");
    EXPECT_EQ(r.Recorded()[1].first, "auth_succeeded");
    off();
    EXPECT_FALSE(auth.listener);
  }
  Ready r;
  FakeAuth auth;
  auth.state.Status = "authenticated";
  r.svc.SelectAuthMethod("steam");
  auto off = recordAnonymousStatisticsAuthAfterRestore(&auth, &r.svc);
  recordAnonymousStatisticsOnboardingCompleted(&auth, &r.svc);
  const auto recorded = r.Recorded();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[1].first, "auth_succeeded");
  EXPECT_EQ(recorded[2].first, "onboarding_completed");
  EXPECT_EQ(std::get<std::string>(recorded[2].second.at("auth_method")), "steam");
  off();
}

}  // namespace
}  // namespace ombrel::app
