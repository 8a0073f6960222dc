// An onboarding demo wired to the fake product API, a private store and a hand-moved clock,
// with builders of the server's answers.
#pragma once

#include <fmt/format.h>

#include "app/onboarding/demo/demo_client.h"
#include "fake_demo_api.h"
#include "testing/test_support.h"

namespace ombrel::app::testing {

inline const nlohmann::json kAdvertisedPolicy = {
    {"enabled", true}, {"required", true}, {"capture", "all_eligible"}, {"retention_days", 30}, {"max_transcript_bytes", 720}};

inline std::string SessionBody(const DemoClock& clock, int attempts = 3, std::chrono::seconds ttl = std::chrono::minutes(10),
                               const nlohmann::json& policy = nullptr, const std::string& token = "cap-1") {
  nlohmann::json j{{"enabled", true}, {"capability_token", token}, {"attempts_remaining", attempts},
                   {"expires_at", clock.In(ttl)}};
  if (!policy.is_null()) j["quality_review_policy"] = policy;
  return j.dump();
}

// A valid "matched" answer; extra members are merged in.
inline nlohmann::json MatchedAnswer(int attempts, const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json j{{"outcome", "matched"},
                   {"request_id", "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f"},
                   {"playback_token", "pb-1"},
                   {"result",
                    {{"type", "single_action"},
                     {"text", "Deploying the landing gear"},
                     {"steps", {{{"type", "command"}, {"action_id", "gear"}, {"display_name", "Landing gear"}}}}}},
                   {"context", "ctx-1"},
                   {"attempts_remaining", attempts}};
  j.update(extra);
  return j;
}

struct DemoRig {
  FakeDemoApi api;
  ombrel::testing::TempDir dir;
  DemoClock clock;
  std::shared_ptr<SwitchableDoer> http = std::make_shared<SwitchableDoer>();
  std::shared_ptr<std::optional<demoLanguageSettings>> langs =
      std::make_shared<std::optional<demoLanguageSettings>>(demoLanguageSettings{"en", ""});
  std::shared_ptr<demoDataStore> store;
  std::unique_ptr<onboardingDemo> demo;

  explicit DemoRig(bool withClient = true) {
    store = std::make_shared<demoDataStore>(demoDataStoreOptions{
        .path = dir.path() / "ombrel" / "demo-quality-review.omc",
        .machineID = [] { return base::Result<std::string>(MachineIDText()); },
        .now = clock.fn()});
    int nonce = 0;
    demo = std::make_unique<onboardingDemo>(onboardingDemoOptions{
        .baseURL = " " + api.Url() + " ",
        .http = http,
        .appVersion = " 1.2.3 ",
        .randomUUID = [nonce]() mutable { return fmt::format("nonce-{}", ++nonce); },
        .now = clock.fn(),
        .languages = [l = langs] { return *l; },
        .store = store,
        .withClient = withClient});
  }

  // Opens a session with that many attempts (and policy).
  DemoSessionStatus Open(int attempts = 3, const nlohmann::json& policy = nullptr,
                         std::chrono::seconds ttl = std::chrono::minutes(10)) {
    api.Answer(kSessionPath, {{201, SessionBody(clock, attempts, ttl, policy)}});
    auto s = demo->CreateDemoSession("space-trader");
    EXPECT_TRUE(s) << s.error().Message();
    return s.value_or(DemoSessionStatus{});
  }

  base::Result<DemoResolveResult> Resolve(const std::string& transcript = "lower the landing gear") {
    return demo->ResolveDemo("space-trader", transcript);
  }

  // The attempts the client holds, read through an answer that spends none (429).
  int64_t AttemptsLeft() {
    api.Answer(kResolvePath, {{429, R"({"error":"rate_limited"})"}});
    auto r = Resolve();
    EXPECT_TRUE(r) << r.error().Message();
    return r ? r->AttemptsRemaining : -1;
  }
};

}  // namespace ombrel::app::testing
