// First Start: the record is derived once and kept in settings.json, the stages move only as
// the transition table allows, refusals change nothing, and the operations that end, reopen
// and test the set-up profile check the live setup first.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <thread>

#include "app/onboarding/activation_service.h"
#include "app/settings/settings_service.h"
#include "app/shell/bridge/bridge_args.h"
#include "app/shell/lifecycle/startup_gate.h"
#include "base/time/fake_clock.h"
#include "base/files/read_file.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

class FakeSetup final : public activationSetupAuthority {
 public:
  std::pair<SetupOutcome, base::Error> ConfigureSetup(const ConfigureSetupRequest& r) override {
    if (r.Defer && defers) outcome.State = "deferred";
    return {outcome, {}};
  }
  SetupOutcome GetSetupStatus() override { return outcome; }
  void WithSetupLocked(const std::function<void(const SetupOutcome&)>& fn) override { fn(outcome); }
  SetupOutcome outcome{.State = "not_started"};
  bool defers = true;
};

ActivationSettings Record(int64_t version, std::string stage) {
  ActivationSettings r;
  r.Version = version;
  r.Stage = std::move(stage);
  return r;
}

struct Onboarding {
  ombrel::testing::TempDir dir;
  std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>();
  std::shared_ptr<FakeSetup> setup = std::make_shared<FakeSetup>();
  std::set<std::string> profiles = {"a", "b"};
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> milestones;
  int prepared = 0, executed = 0;
  std::unique_ptr<ActivationService> svc;

  explicit Onboarding(StartupGate* gate = nullptr, bool force = false) {
    settings->startup(base::Context::Background(), dir.path());
    ActivationServiceDeps d;
    d.settings = settings;
    d.profileExists = [this](const std::string& id) { return profiles.contains(id); };
    d.setup = setup;
    d.gameIsControlled = [](const std::string& id) { return id == "space-trader"; };
    d.recordMilestone = [this](const std::string& m, const std::map<std::string, std::string>& p) {
      milestones.emplace_back(m, p);
    };
    d.commandTest.prepare = [this](const std::string&, const std::string&) {
      ++prepared;
      return activationCommandTest::prepared{std::make_shared<int>(1), std::nullopt};
    };
    d.commandTest.stillCurrent = [](const activationCommandTest::prepared&) { return true; };
    d.commandTest.execute = [this](const activationCommandTest::prepared&) {
      ++executed;
      return gatewayTestResult{.Action = "jump", .Matched = true};
    };
    d.startupGate = gate;
    d.forceFirstStart = force;
    svc = std::make_unique<ActivationService>(std::move(d));
  }
  json Stored() {
    return json::parse(base::ReadUserFile(dir.path() / "settings.json", 1 << 20).value()).value("activation", json());
  }
  ActivationStatus Walk(const std::vector<std::string>& stages) {
    ActivationStatus s;
    for (const std::string& stage : stages) {
      auto r = svc->Advance({.Stage = stage});
      EXPECT_TRUE(r) << stage << ": " << r.error().Message();
      if (r) s = *r;
    }
    return s;
  }
};

// What the UI is answered and what its advance request reads as, with optional fields set and
// left out, keys this version does not know, and values of the wrong type.
TEST(ActivationRecords, AnswersKeepTheirFormAndRequestsReadBack) {
  ActivationStatus full{2, "profile", true, false, "game-1", {"p1", "p2"}, true, "guest", true, false};
  struct Case {
    const char* name;
    std::string got, want;
  };
  const Case cases[] = {
      {"full status", ActivationStatusJson(full).dump(),
       R"({"accountChoice":"guest","demoCompleted":true,"established":false,"offerTour":false,"profileIds":["p1","p2"],)"
       R"("readyTestAttempted":true,"required":true,"selectedGameId":"game-1","stage":"profile","version":2})"},
      {"empty status", ActivationStatusJson({}).dump(),
       R"({"demoCompleted":false,"established":false,"offerTour":false,"profileIds":null,"readyTestAttempted":false,)"
       R"("required":false,"stage":"","version":0})"},
      {"tour", TourStateJson({3, 2, 1}).dump(), R"({"completedVersion":2,"skippedVersion":1,"version":3})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  ActivationAdvanceRequest req;
  ASSERT_FALSE(ReadJson(json::parse(R"({"stage":"demo","selectedGameId":"g","profileIds":["a"],"demoCompleted":true,)"
                                    R"("accountChoice":"guest","later":1})"),
                        req));
  EXPECT_EQ(req.Stage, "demo");
  EXPECT_EQ(req.SelectedGameID, "g");
  EXPECT_EQ(req.ProfileIDs, std::vector<std::string>{"a"});
  EXPECT_TRUE(req.DemoCompleted);
  EXPECT_EQ(req.AccountChoice, "guest");
  ActivationAdvanceRequest none;
  ASSERT_FALSE(ReadJson(json::parse(R"({"profileIds":null})"), none));
  EXPECT_TRUE(none.ProfileIDs.empty());
  for (const char* bad : {R"({"stage":1})", R"({"profileIds":"a"})", R"({"demoCompleted":"yes"})"}) {
    ActivationAdvanceRequest r;
    base::Error err = ReadJson(json::parse(bad), r);
    ASSERT_TRUE(err) << bad;
    EXPECT_TRUE(err.Message().starts_with("invalid activation advance request: ")) << err.Message();
  }
  ActivationAdvanceRequest r;
  EXPECT_EQ(ReadJson(json::array(), r).Message(), "activation advance request must be an object");
}

TEST(ActivationStatusTest, TheFirstStatusWritesAWelcomeRecord) {
  Onboarding f;
  auto s = f.svc->GetStatus();
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Stage, "welcome");
  EXPECT_TRUE(s->Required);
  EXPECT_FALSE(s->Established);
  EXPECT_EQ(f.Stored(), (json{{"version", 1}, {"stage", "welcome"}}));
  EXPECT_EQ(ActivationStatusJson(*s)["profileIds"], nullptr);
}

TEST(ActivationStatusTest, TransitionTable) {
  const std::vector<std::string> stages = {"welcome", "discovery", "demo",      "account", "audio",
                                           "profile", "bindings",  "readiness", "ready",   "complete"};
  const std::set<std::pair<std::string, std::string>> allowed = {
      {"welcome", "discovery"}, {"discovery", "demo"}, {"discovery", "account"}, {"demo", "account"},
      {"account", "audio"},     {"audio", "profile"},  {"profile", "bindings"},  {"profile", "readiness"},
      {"bindings", "readiness"}, {"readiness", "ready"}, {"ready", "profile"},  {"ready", "bindings"},
      {"ready", "readiness"}};
  for (const std::string& from : stages) {
    for (const std::string& to : stages) {
      EXPECT_EQ(activationTransitionAllowed(from, to), from == to || allowed.contains({from, to})) << from << " " << to;
    }
  }
}

TEST(ActivationStatusTest, RefusedStepsChangeNothing) {
  Onboarding f;
  f.Walk({"discovery"});
  const json before = f.Stored();
  struct Case {
    ActivationAdvanceRequest req;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{.Stage = "ready"}, "invalid activation transition: discovery to ready"},
           {{.Stage = "complete"}, "invalid activation stage"},
           {{.Stage = "Account"}, "invalid activation stage"},
           {{.Stage = "account", .SelectedGameID = "unknown-game"}, "selected game is not available for activation"},
           {{.Stage = "account", .AccountChoice = "Guest"}, "invalid activation account choice"},
           {{.Stage = "account", .ProfileIDs = {"a", "c"}}, "activation profile not found: c"},
       }) {
    auto r = f.svc->Advance(c.req);
    ASSERT_FALSE(r) << c.req.Stage;
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_EQ(f.Stored(), before);
  }
  auto s = f.svc->Advance({.Stage = "account", .SelectedGameID = "custom",
                           .ProfileIDs = {" a ", "a", "", "b"}, .AccountChoice = "guest"});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->ProfileIDs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s->SelectedGameID, "custom");
  EXPECT_EQ(s->AccountChoice, "guest");
}

TEST(ActivationStatusTest, DerivedFromTheSetupStateAndTheStartupGate) {
  {
    Onboarding f;
    ASSERT_FALSE(f.settings->saveActivation(Record(2, "audio")));
    auto s = f.svc->GetStatus();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Stage, "welcome");  // version 2 is not ours
  }
  for (const auto& [state, stage] : std::vector<std::pair<std::string, std::string>>{
           {"configured", "complete"}, {"deferred", "account"}}) {
    Onboarding f;
    ASSERT_FALSE(f.settings->setSetupState(state));
    auto s = f.svc->GetStatus();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Stage, stage);
    EXPECT_TRUE(s->Established);
    EXPECT_FALSE(s->OfferTour);
  }
  base::FakeClock clock;
  StartupGate gate(clock);
  gate.Arm(std::chrono::seconds(90));
  Onboarding f(&gate);
  std::thread caller([&] {
    auto s = f.svc->GetStatus();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "native startup did not become ready within 1m30s");
  });
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(std::chrono::seconds(90));
  caller.join();
  gate.Finish({});
  EXPECT_EQ(f.svc->GetStatus().error().Message(), "native startup did not become ready within 1m30s");
}

TEST(ActivationStatusTest, ForcedFirstStartResetsOncePerProcess) {
  EXPECT_TRUE(developmentFirstStartEnabled(" Yes ", "1.2.0"));
  EXPECT_FALSE(developmentFirstStartEnabled("off", "0.0.0-dev.5"));
  EXPECT_TRUE(developmentFirstStartEnabled("", "0.0.0-dev.5"));
  EXPECT_FALSE(developmentFirstStartEnabled("maybe", "1.2.0"));
  Onboarding f(nullptr, true);
  ASSERT_FALSE(f.settings->saveActivation(Record(1, "audio")));
  EXPECT_EQ(f.svc->GetStatus()->Stage, "welcome");
  f.Walk({"discovery"});
  EXPECT_EQ(f.svc->GetStatus()->Stage, "discovery");
}

TEST(ActivationEventsTest, OnlyKnownEventsAndResultsAreRecorded) {
  Onboarding f;
  f.svc->RecordEvent("supported_game_detected", "custom", "");
  f.svc->RecordEvent("supported_game_detected", " space-trader ", "success");
  f.svc->RecordEvent("tour_started", "", "done");
  f.svc->RecordEvent("made_up", "", "");
  ASSERT_EQ(f.milestones.size(), 2u);
  EXPECT_TRUE(f.milestones[0].second.empty());
  EXPECT_EQ(f.milestones[1].second, (std::map<std::string, std::string>{{"pack_id", "space-trader"}, {"result", "success"}}));
}

TEST(ActivationCompletionTest, SkipResumeAndTour) {
  Onboarding f;
  f.Walk({"discovery", "demo"});
  f.setup->defers = false;
  EXPECT_EQ(f.svc->SkipOnboarding().error().Message(), "setup was not deferred");
  EXPECT_EQ(f.svc->GetStatus()->Stage, "demo");
  f.setup->defers = true;
  auto skipped = f.svc->SkipOnboarding();
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->Stage, "complete");
  EXPECT_TRUE(skipped->Established);
  EXPECT_FALSE(skipped->Required);
  EXPECT_FALSE(skipped->OfferTour);
  EXPECT_EQ(f.svc->Advance({.Stage = "welcome"}).error().Message(), "invalid activation transition: complete to welcome");

  auto resumed = f.svc->ResumeSetup();
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->Stage, "account");
  EXPECT_TRUE(resumed->DemoCompleted);

  const json before = f.Stored();
  EXPECT_EQ(f.svc->SkipTour(2).error().Message(), "unsupported tour version");
  EXPECT_EQ(f.Stored(), before);
  ASSERT_TRUE(f.svc->SkipTour(1));
  auto tour = f.svc->CompleteTour(1);
  ASSERT_TRUE(tour);
  EXPECT_EQ(TourStateJson(*tour), (json{{"version", 1}, {"completedVersion", 1}, {"skippedVersion", 1}}));
}

TEST(ActivationCompletionTest, TheReadyTestRunsOnceForTheLiveProfileAndCompletionNeedsMore) {
  Onboarding f;
  f.Walk({"discovery", "account"});
  ASSERT_TRUE(f.svc->Advance({.Stage = "audio", .ProfileIDs = {"a"}, .AccountChoice = "account"}));
  EXPECT_EQ(f.svc->RunReadyProfileTest("jump").Error, "activation is not ready for a profile test");
  f.Walk({"profile", "readiness", "ready"});

  f.setup->outcome = {.State = "configured", .Readiness = {.ListenerReady = true, .ActiveProfileID = "b"}};
  json r = RecordJson(f.svc->RunReadyProfileTest("jump")).value();
  EXPECT_EQ(r.dump(),
            R"({"action":"","actionType":"","confidence":0,"error":"selected profile no longer has setup test )"
            R"(authority; review the profile and listener","matched":false,"readyTestAttempted":false,)"
            R"("source":"gateway","type":""})");
  EXPECT_EQ(f.prepared, 0);

  f.setup->outcome.Readiness.ActiveProfileID = "a";
  r = RecordJson(f.svc->RunReadyProfileTest("jump")).value();
  EXPECT_EQ(r["matched"], true);
  EXPECT_EQ(r["readyTestAttempted"], true);
  EXPECT_EQ(f.Stored()["readyTestAttempted"], true);
  r = RecordJson(f.svc->RunReadyProfileTest("jump")).value();
  EXPECT_EQ(r.dump(),
            R"({"action":"","actionType":"","confidence":0,"error":"the ready profile test has already been used",)"
            R"("matched":false,"readyTestAttempted":true,"source":"gateway","type":""})");
  EXPECT_EQ(f.executed, 1);
  ASSERT_FALSE(f.milestones.empty());
  EXPECT_EQ(f.milestones.back().first, "ready_profile_test_started");

  // The bindings are not ready: the test could run, completion may not.
  EXPECT_EQ(f.svc->Complete().error().Message(), "selected profile does not have live setup authority");
  f.setup->outcome.Readiness.Ready = f.setup->outcome.Readiness.BindingsReady = true;
  auto done = f.svc->Complete();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->Stage, "complete");
  EXPECT_TRUE(done->OfferTour);
  EXPECT_EQ(f.milestones.back().first, "activation_completed");
}

}  // namespace
}  // namespace ombrel::app
