#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/analytics/service.h"
#include "app/auth/fake_product_api.h"
#include "app/usagestatistics/service.h"
#include "app/usagestatistics/gate_fakes.h"
#include "base/time/fake_clock.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrel::testing::TempDir;
using ombrel::testing::WriteFile;

using ombrel::testing::Eventually;
using namespace gatefakes;

class UsageStatisticsGateTest : public ::testing::Test {
 protected:
  UsageStatisticsGateTest() {
    ProductAnalyticsOptions o;
    o.dir = dir / "analytics";
    o.apiBaseURL = "http://127.0.0.1:9";  // nothing is sent in these tests
    product = std::make_unique<ProductAnalyticsService>(std::move(o));
    product->Start(base::Context::Background(), false, 1, {});
  }
  ~UsageStatisticsGateTest() override {
    gate.reset();
    product->Shutdown(base::Context::Background());
  }
  void Make(base::Clock* clock = nullptr) {
    UsageStatisticsOptions o{account, product.get(), nullptr, &setup, events, nullptr, nullptr, nullptr};
    o.clock = clock;
    gate = std::make_unique<UsageStatisticsService>(std::move(o));
  }
  UsageStatisticsState StartAndLoad(const std::string& anonymousStatistics = "") {
    Make();
    gate->start(base::Context::Background(), anonymousStatistics);
    EXPECT_TRUE(Eventually([&] { return gate->GetState().Owner != "pending"; }));
    return gate->GetState();
  }
  fs::path File() { return dir / std::string(kUsageStatisticsConsentFile); }

  TempDir dir;
  // For a test's own analytics services: the fixture's own one wipes "analytics" at its start,
  // whenever that runs.
  const fs::path own = dir / "own-analytics";
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>(dir.path());
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  RecordingSetup setup;
  base::FakeClock fakeClock;  // for a gate made with it: outlives the gate
  std::unique_ptr<ProductAnalyticsService> product;
  std::unique_ptr<UsageStatisticsService> gate;
};

TEST_F(UsageStatisticsGateTest, AGuestChoosesAndEveryoneFollows) {
  auto s = StartAndLoad();
  EXPECT_EQ(s.Owner, "guest");
  EXPECT_EQ(s.Decision, "unset");
  EXPECT_TRUE(s.Ready);
  EXPECT_TRUE(s.Prompt);
  EXPECT_FALSE(gate->allowed());

  // A stale epoch is refused and changes nothing.
  s = gate->SetEnabled("guest", 5, true);
  EXPECT_EQ(s.Warning, "Usage statistics choice changed; load the current choice before trying again.");
  EXPECT_FALSE(s.Enabled);

  s = gate->SetEnabled("guest", 0, true);
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Decision, "accepted");
  EXPECT_EQ(s.Epoch, 1);
  EXPECT_TRUE(gate->allowed());
  EXPECT_TRUE(setup.allowed && setup.allowed());
  EXPECT_TRUE(setup.applied.empty());  // never for a signed-out user
  ASSERT_TRUE(Eventually([&] { return product->snapshot().enabled; }));
  const auto emitted = events->Events();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().first, "ombrel:usage-statistics");
  EXPECT_EQ(emitted.back().second["enabled"], true);
  EXPECT_EQ(emitted.back().second["owner"], "guest");
  EXPECT_EQ(json::parse(ombrel::testing::ReadFile(File()))["guest"], "accepted");

  // Off: the producers stop and delete, the stop is recorded.
  s = gate->SetEnabled("guest", 1, false);
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_FALSE(product->snapshot().desiredEnabled);
  EXPECT_FALSE(fs::exists(dir / "analytics" / "installation.json"));
  const json stored = json::parse(ombrel::testing::ReadFile(File()));
  EXPECT_EQ(stored["guest"], "declined");
  EXPECT_EQ(stored["stopped"].size(), 1u);
}

TEST_F(UsageStatisticsGateTest, TheOlderObjectionShowsAsDeclined) {
  auto s = StartAndLoad("objected");
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_TRUE(s.Ready);
  EXPECT_FALSE(s.Prompt);
}

TEST_F(UsageStatisticsGateTest, ADamagedFileKeepsSharingOffAndTheStops) {
  WriteFile(File(), "{\"version\":1,");
  const std::string other = std::string(64, 'b');
  usageStatisticsLocal marker;
  marker.Stopped[other] = true;
  WriteFile(usageStatisticsMarkerPath(File()), encodeUsageStatisticsLocal(marker));

  auto s = StartAndLoad();
  EXPECT_EQ(s.Warning, "Local usage statistics choice is unavailable; sharing remains off.");
  EXPECT_FALSE(s.Ready);
  s = gate->SetEnabled("guest", 0, true);
  EXPECT_FALSE(s.Enabled);
  EXPECT_FALSE(gate->allowed());

  s = gate->SetEnabled("guest", 0, false);
  EXPECT_EQ(s.Warning, "Local usage statistics choice is unavailable; sharing remains off.");
  EXPECT_EQ(ombrel::testing::ReadFile(File()), "{\"version\":1,");
  auto load = readUsageStatisticsLocal(File(), "");
  EXPECT_EQ(load.content.Stopped.count(other), 1u);
  EXPECT_EQ(load.content.Stopped.count(usageStatisticsStopKey("https://api.example", "guest")), 1u);
}

// A safety-stop marker that cannot be read keeps sharing off; a decline rewrites the file with
// every stop it holds and replaces the marker, and then the choice can be made again.
TEST_F(UsageStatisticsGateTest, ADeclineMendsADamagedSafetyStop) {
  usageStatisticsLocal file;
  const std::string other = std::string(64, 'c');
  file.Stopped[other] = true;
  WriteFile(File(), encodeUsageStatisticsLocal(file));
  WriteFile(usageStatisticsMarkerPath(File()), "{\"version\":");
  auto s = StartAndLoad();
  EXPECT_EQ(s.Warning, "Local usage statistics choice is unavailable; sharing remains off.");
  EXPECT_FALSE(s.Ready);

  s = gate->SetEnabled("guest", 0, false);
  EXPECT_TRUE(s.Ready);
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_EQ(s.Warning, "");
  EXPECT_FALSE(fs::exists(usageStatisticsMarkerPath(File())));
  auto load = readUsageStatisticsLocal(File(), "");
  EXPECT_FALSE(load.err);
  EXPECT_EQ(load.content.Stopped.count(other), 1u);
  EXPECT_EQ(load.content.Stopped.count(usageStatisticsStopKey("https://api.example", "guest")), 1u);

  s = gate->SetEnabled("guest", s.Epoch, true);
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Decision, "accepted");
}

TEST_F(UsageStatisticsGateTest, AnAccountFollowsTheServer) {
  StartAndLoad();
  account->SignIn("user-1");
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Enabled; }));
  auto s = gate->GetState();
  EXPECT_EQ(s.Owner, "user-1");
  EXPECT_EQ(s.Decision, "accepted");
  EXPECT_EQ(s.Epoch, 7);
  ASSERT_FALSE(setup.applied.empty());
  EXPECT_EQ(setup.applied.back().Epoch, 3);

  // Off for the account: a PUT, a local stop, and sharing stays off even though the server says on.
  {
    std::lock_guard lk(account->mu);
    account->putAnswer = R"({"decision":"declined","enabled":false,"epoch":8,"disclosure_version":1,)"
                         R"("setup":{"enabled":false,"epoch":3,"disclosure_version":1,"state":"off"}})";
  }
  s = gate->SetEnabled("user-1", 7, false);
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_FALSE(s.Enabled);
  {
    std::lock_guard lk(account->mu);
    EXPECT_EQ(account->seen.back(),
              "PUT /v1/usage-statistics/preference {\"enabled\":false,\"expected_epoch\":7,\"disclosure_version\":1}");
  }
  // Signing out and in again: the server still says on, the local stop wins.
  account->SignIn("guest");
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Owner == "guest"; }));
  account->SignIn("user-1");
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Ready; }));
  s = gate->GetState();
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(s.Decision, "declined");
  EXPECT_EQ(s.Warning,
            "Sharing has stopped on this client; server deletion is not confirmed. Turn the setting off again to retry.");
}

// The account service publishes a snapshot before its listeners hear of it: until the gate has
// synced, a new snapshot of the owner who shares keeps the permission, and what the producers
// record meanwhile is kept. Any other snapshot takes it away at once.
TEST_F(UsageStatisticsGateTest, ANewSnapshotOfTheSameOwnerKeepsThePermissionBeforeTheSync) {
  StartAndLoad();
  ASSERT_TRUE(gate->SetEnabled("guest", 0, true).Enabled);
  ASSERT_TRUE(Eventually([&] { return product->snapshot().enabled; }));
  auto publish = [&](bool ready, bool offline, const std::string& owner) {
    std::lock_guard lk(account->mu);  // the listener is not told: the gate has not synced yet
    account->current = std::make_shared<const productAnalyticsAuthAuthority>(
        productAnalyticsAuthAuthority{ready, offline, owner, ++account->generation});
  };

  publish(true, false, "guest");
  EXPECT_TRUE(gate->allowed());
  product->RecordStarterGuideDisplayed();  // nothing else records it here
  EXPECT_TRUE(Eventually([&] {
    const auto queue = product->snapshot().queue;
    return std::any_of(queue.begin(), queue.end(), [](const auto& e) { return e.Name == "client_starter"; });
  }));

  struct Row {
    bool ready, offline;
    const char* owner;
  };
  for (const Row& row : {Row{true, true, "guest"}, Row{false, false, "pending"}, Row{true, false, "user-1"}}) {
    SCOPED_TRACE(std::string(row.owner) + (row.offline ? " offline" : ""));
    publish(row.ready, row.offline, row.owner);
    EXPECT_FALSE(gate->allowed());
  }
}

TEST_F(UsageStatisticsGateTest, InvalidServerAnswersKeepSharingOff) {
  const std::vector<std::string> answers = {
      R"({"decision":"accepted","enabled":false,"epoch":1,"disclosure_version":1,"setup":{"epoch":0,"disclosure_version":1}})",
      R"({"decision":"accepted","enabled":true,"epoch":2147483648,"disclosure_version":1,"setup":{"epoch":0,"disclosure_version":1}})",
      R"({"decision":"accepted","enabled":true,"epoch":1,"disclosure_version":2,"setup":{"epoch":0,"disclosure_version":1}})",
      R"({"decision":"declined","enabled":false,"epoch":1,"disclosure_version":1,"setup":{"enabled":true,"epoch":0,"disclosure_version":1}})",
      "not json",
  };
  for (const auto& a : answers) EXPECT_FALSE(parseUsageStatisticsPreference(a).has_value()) << a;
  {
    std::lock_guard lk(account->mu);
    account->getAnswer = answers[0];
  }
  StartAndLoad();
  account->SignIn("user-2");
  ASSERT_TRUE(Eventually([&] {
    return gate->GetState().Warning == "Account usage statistics choice could not be checked; sharing remains off.";
  }));
  EXPECT_FALSE(gate->allowed());
}

TEST_F(UsageStatisticsGateTest, ShutdownLeavesFilesAndRefusesChoices) {
  auto s = StartAndLoad();
  gate->SetEnabled("guest", 0, true);
  gate->shutdown();
  EXPECT_FALSE(gate->allowed());
  EXPECT_TRUE(fs::exists(File()));
  s = gate->SetEnabled("guest", 1, false);
  EXPECT_EQ(s.Warning, "Usage statistics choice changed; load the current choice before trying again.");
}

// accepted() and declined() say what the owner of the moment chose, and only once it is known:
// an account's choice is unknown until the server answers, whatever the guest chose before.
TEST_F(UsageStatisticsGateTest, TheDecisionIsKnownOnlyOnceTheOwnersChoiceIs) {
  std::atomic<int> told{0};
  Make();
  gate->setDecisionListener([&] { ++told; });
  gate->start(base::Context::Background(), "");
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Ready; }));
  EXPECT_FALSE(gate->accepted());
  EXPECT_FALSE(gate->declined());
  gate->SetEnabled("guest", 0, false);
  EXPECT_TRUE(gate->declined());
  EXPECT_GE(told.load(), 1);

  // The server knows the account's decline; until it answers, neither holds.
  account->holdAnswers = true;
  {
    std::lock_guard lk(account->mu);
    account->getAnswer = R"({"decision":"declined","enabled":false,"epoch":4,"disclosure_version":1,)"
                         R"("setup":{"enabled":false,"epoch":3,"disclosure_version":1,"state":"off"}})";
  }
  account->SignIn("user-1");
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Owner == "user-1"; }));
  EXPECT_FALSE(gate->declined());
  EXPECT_FALSE(gate->accepted());
  account->holdAnswers = false;
  ASSERT_TRUE(Eventually([&] { return gate->GetState().Ready; }));
  EXPECT_TRUE(gate->declined());
  EXPECT_FALSE(gate->accepted());

  // Another account that shares: accepted once the answer came.
  {
    std::lock_guard lk(account->mu);
    account->getAnswer =
        R"({"decision":"accepted","enabled":true,"epoch":7,"disclosure_version":1,"can_import_guest":false,)"
        R"("setup":{"enabled":true,"epoch":3,"disclosure_version":1,"state":"on"}})";
  }
  account->SignIn("user-2");
  ASSERT_TRUE(Eventually([&] { return gate->accepted(); }));
  EXPECT_FALSE(gate->declined());
}

// After a failed check the loop wakes when the next one is due, not at its next 30 s tick: with
// the check failing 2 s after the start, it is made again 32 s after the start, not after 60.
TEST_F(UsageStatisticsGateTest, AFailedCheckIsMadeAgainWhenDue) {
  base::FakeClock& clock = fakeClock;
  account->Restore("user-1");
  account->apiDown = true;
  account->holdAnswers = true;
  Make(&clock);
  gate->start(base::Context::Background(), "");
  ASSERT_TRUE(clock.BlockUntilWaiters(1));  // the loop sleeps, the start's check waits for its answer
  clock.Advance(std::chrono::seconds(2));
  account->holdAnswers = false;
  ASSERT_TRUE(Eventually([&] {
    return gate->GetState().Warning == "Account usage statistics choice could not be checked; sharing remains off.";
  }));
  account->apiDown = false;

  clock.Advance(std::chrono::seconds(28));  // the loop's first wake: the next check is not due
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_FALSE(gate->allowed());
  clock.Advance(std::chrono::seconds(3));  // now it is
  EXPECT_TRUE(Eventually([&] { return gate->allowed(); }));
  {
    std::lock_guard lk(account->mu);
    EXPECT_EQ(std::count(account->seen.begin(), account->seen.end(), "GET /v1/usage-statistics/preference "), 2);
  }
}

// Every account change and every 30 s refresh runs a task: ended ones are joined as others start.
TEST_F(UsageStatisticsGateTest, EndedTasksDoNotPileUp) {
  StartAndLoad();
  for (int i = 0; i < 60; ++i) account->SignIn("user-1");
  ASSERT_TRUE(Eventually([&] {
    account->SignIn("user-1");
    return gate->taskCount() < 10;
  }));
}

// Runs of the program's analytics one after another in one configuration folder: each starts
// the service from the choice the run before kept, then the gate.
class AnalyticsRestartTest : public UsageStatisticsGateTest {
 protected:
  struct Run {
    std::unique_ptr<ProductAnalyticsService> analytics;
    std::unique_ptr<UsageStatisticsService> usage;
  };
  // later: how far the run's clock is ahead, so that the retry delays of an earlier run's
  // failures have passed.
  Run Start(const std::string& api, std::chrono::seconds later) {
    ProductAnalyticsOptions o;
    o.dir = own;
    o.apiBaseURL = api;
    o.now = [later] { return base::Time::FromTimePoint(std::chrono::system_clock::now()).Add(later); };
    Run r{std::make_unique<ProductAnalyticsService>(std::move(o)), nullptr};
    r.analytics->Start(base::Context::Background(), kept.first, kept.second, std::chrono::seconds(1));
    UsageStatisticsOptions g{account, r.analytics.get(), anonymous, &setup, events, nullptr, nullptr, nullptr};
    g.saveProductChoice = [this](bool wanted, uint64_t epoch) { kept = {wanted, epoch}; };
    g.now = [this] { return base::Time::FromTimePoint(std::chrono::system_clock::now()).Add(gateAhead.load()); };
    r.usage = std::make_unique<UsageStatisticsService>(std::move(g));
    r.usage->start(base::Context::Background(), "");
    return r;
  }
  static void Quit(Run& r) {
    r.usage->shutdown();
    r.analytics->Shutdown(base::Context::Background());
    r.usage.reset();
    r.analytics.reset();
  }
  json Store() { return json::parse(ombrel::testing::ReadFile(own / "store.json"), nullptr, false); }
  // A first run with sharing on for owner and nowhere to send to, ended once its session is
  // counted and its two events ("app_started" and the start-up measurement) are in the store on
  // disk: the installation ID and the queued event IDs.
  std::pair<std::string, std::vector<std::string>> QueueAndQuit(Run& r, const std::string& owner) {
    // The session is counted as soon as sharing is on, with no setting or account change.
    EXPECT_TRUE(Eventually([&] { return r.analytics->snapshot().state.SessionCount == 1; }))
        << "gate: " << UsageStatisticsStateJson(r.usage->GetState()) << "; analytics enabled "
        << r.analytics->snapshot().enabled << ", wanted " << r.analytics->snapshot().desiredEnabled;
    const std::string id = r.analytics->snapshot().installationID;
    std::vector<std::string> queued;
    EXPECT_TRUE(Eventually([&] {
      const json store = Store();
      queued.clear();
      if (store.is_object()) {
        for (const auto& e : store["queue"]) queued.push_back(e["event_id"]);
      }
      return queued.size() == 2;
    })) << queued.size();
    EXPECT_EQ(Store()["owner"], owner);
    EXPECT_TRUE(kept.first);
    Quit(r);
    return {id, queued};
  }
  // A first run of an owner who shares (a guest turns sharing on; an account is signed in when
  // it starts, and the server says it shares), with nowhere to send to.
  std::pair<std::string, std::vector<std::string>> SharedRunQueued(const std::string& owner) {
    if (owner != "guest") account->Restore(owner);
    auto first = Start("http://127.0.0.1:9", std::chrono::seconds(0));  // nothing listens there
    if (owner == "guest") {
      EXPECT_TRUE(Eventually([&] { return first.usage->GetState().Ready; }));
      EXPECT_TRUE(first.usage->SetEnabled("guest", 0, true).Enabled);
    }
    return QueueAndQuit(first, owner);
  }
  // A run takes up the store with its installation ID and sends each queued event once.
  void ExpectTakenUp(Run& r, testing::FakeProductApi& api, const std::string& id,
                     const std::vector<std::string>& queued) {
    std::vector<json> sent;
    ASSERT_TRUE(Eventually([&] {
      sent.clear();
      for (const auto& req : api.RequestsTo("/v1/analytics/events")) {
        const json batch = json::parse(req.body);
        EXPECT_EQ(batch["anonymous_id"], hashAnalyticsIdentifier(id));
        for (const auto& e : batch["events"]) sent.push_back(e);
      }
      return sent.size() >= 5;
    })) << sent.size() << " events; requests: " << api.Requests().size() << "; queue "
        << r.analytics->snapshot().queue.size() << ", enabled " << r.analytics->snapshot().enabled << ", id "
        << r.analytics->snapshot().installationID << " (was " << id << ")";
    EXPECT_EQ(r.analytics->snapshot().installationID, id);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> names;
    std::map<std::string, int> copies;
    for (const auto& e : sent) {
      names.push_back(e["name"]);
      ++copies[e["event_id"]];
    }
    for (const auto& q : queued) EXPECT_EQ(copies[q], 1) << q;
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "second_session_started"), 1);
    EXPECT_EQ(r.analytics->snapshot().state.SessionCount, 2);
  }

  std::pair<bool, uint64_t> kept{false, 1};  // the settings' defaults
  AnonymousStatisticsProducer* anonymous = nullptr;  // the runs' anonymous statistics; none by default
  // How far the gate's clock is ahead: a check falls due without waiting for it.
  std::atomic<std::chrono::nanoseconds> gateAhead{std::chrono::nanoseconds(0)};
};

// Two runs of one installation: the first, with the collector down, leaves its session's events
// queued; the second starts from the choice the first kept and sends them, once, under the same
// installation ID, and counts its own session as the second.
TEST_F(AnalyticsRestartTest, AGuestsQueueMilestonesAndIDSurviveARestart) {
  const auto [id, queued] = SharedRunQueued("guest");

  testing::FakeProductApi api;
  auto second = Start(api.Url(), std::chrono::seconds(20));
  ExpectTakenUp(second, api, id, queued);
  Quit(second);
}

// A signed-in account's choice comes from the server after start: its store waits for it, and is
// taken up by the same account alone.
TEST_F(AnalyticsRestartTest, AnAccountsStoreSurvivesItsRestartAndNoOtherAccountTakesItUp) {
  const auto [id, queued] = SharedRunQueued("user-1");

  testing::FakeProductApi api;
  auto second = Start(api.Url(), std::chrono::seconds(20));
  ExpectTakenUp(second, api, id, queued);
  Quit(second);

  // Another account starts afresh: a new ID, a new count, and nothing of the first one's queue.
  const size_t batches = api.RequestsTo("/v1/analytics/events").size();
  account->Restore("user-2");  // the gate that listened has gone
  auto third = Start(api.Url(), std::chrono::seconds(40));
  ASSERT_TRUE(Eventually([&] {
    const json store = Store();
    return api.RequestsTo("/v1/analytics/events").size() > batches && store.is_object() &&
           store.value("owner", "") == "user-2";
  }));
  const auto fresh = third.analytics->snapshot();
  EXPECT_NE(fresh.installationID, id);
  EXPECT_EQ(fresh.state.SessionCount, 1);
  const auto requests = api.RequestsTo("/v1/analytics/events");
  for (size_t i = batches; i < requests.size(); ++i) {
    const json batch = json::parse(requests[i].body);
    EXPECT_EQ(batch["anonymous_id"], hashAnalyticsIdentifier(fresh.installationID));
    for (const auto& e : batch["events"]) {
      EXPECT_EQ(std::count(queued.begin(), queued.end(), e["event_id"].get<std::string>()), 0);
    }
  }
  Quit(third);
}

// The account service publishes a snapshot for every new session generation: a second snapshot
// of the owner who shares, while the gate switches sharing on for the first or after it has
// settled on it, changes nothing of what that owner's analytics hold, and the run's session is
// counted once.
TEST_F(AnalyticsRestartTest, ASecondSnapshotOfTheSameOwnerKeepsTheStore) {
  const auto [id, queued] = SharedRunQueued("guest");

  testing::FakeProductApi api;
  account->Loading();
  // The next snapshot of the guest lands while the switch-on for the one before is under way,
  // before that one's session is counted: the session is counted for the new one.
  HookedAnonymous hooked;
  hooked.onResume = [&] { account->SignIn("guest"); };
  anonymous = &hooked;
  auto second = Start(api.Url(), std::chrono::seconds(20));
  account->SignIn("guest");
  ASSERT_TRUE(Eventually([&] {
    const auto s = second.analytics->snapshot();
    return s.enabled && s.installationID == id;
  }));
  account->SignIn("guest");
  EXPECT_TRUE(second.usage->GetState().Enabled);  // the second snapshot is synced here, at the latest
  EXPECT_EQ(second.analytics->snapshot().installationID, id);
  ExpectTakenUp(second, api, id, queued);
  Quit(second);
}

// A token refresh publishes a new snapshot of the same owner and tells no listener: one that
// lands inside the switch-on neither holds up the store nor the run's session until the gate's
// next wake.
TEST_F(AnalyticsRestartTest, ATokenRefreshDuringTheSwitchOnKeepsTheSession) {
  const auto [id, queued] = SharedRunQueued("user-1");

  testing::FakeProductApi api;
  HookedAnonymous hooked;
  hooked.onResume = [&] { account->RefreshToken(); };
  anonymous = &hooked;
  auto second = Start(api.Url(), std::chrono::seconds(20));
  ExpectTakenUp(second, api, id, queued);
  Quit(second);
}

// With the product API down at the next start, a signed-in account's check fails: its store, ID
// and queue stay on disk, unused, and the next check that is answered takes them up.
TEST_F(AnalyticsRestartTest, AFailedCheckHoldsTheAccountsStoreUntilAnAnswer) {
  const auto [id, queued] = SharedRunQueued("user-1");

  testing::FakeProductApi api;
  account->apiDown = true;
  auto second = Start(api.Url(), std::chrono::seconds(20));
  ASSERT_TRUE(Eventually([&] {
    return second.usage->GetState().Warning ==
           "Account usage statistics choice could not be checked; sharing remains off.";
  }));
  EXPECT_FALSE(second.usage->allowed());
  EXPECT_FALSE(second.analytics->snapshot().enabled);
  const json held = Store();
  ASSERT_TRUE(held.is_object());
  EXPECT_EQ(held["owner"], "user-1");
  EXPECT_EQ(held["queue"].size(), queued.size());
  EXPECT_EQ(decodeAnalyticsInstallation(ombrel::testing::ReadFile(own / "installation.json"))->ID, id);
  EXPECT_TRUE(api.RequestsTo("/v1/analytics/events").empty());

  account->apiDown = false;
  gateAhead = std::chrono::seconds(31);
  second.usage->GetState();  // the check is due again
  ExpectTakenUp(second, api, id, queued);
  Quit(second);
}

// A store is taken up only by its owner while that owner shares: a guest's decline, another
// account, a guest after an account, or an account finding a store without an owner (a guest's
// of an earlier version) start afresh.
TEST_F(UsageStatisticsGateTest, AStoreIsNotTakenUpByAnotherChoice) {
  struct Row {
    const char* guest;
    const char* owner;                      // signed in at start
    std::optional<std::string> storeOwner;  // "store.json" with this "owner"; none: no store
  };
  const Row rows[] = {{"declined", "guest", std::nullopt},
                      {"unset", "guest", std::nullopt},
                      {"accepted", "guest", "user-1"},
                      {"accepted", "user-2", "user-1"},
                      {"accepted", "user-1", ""}};
  const std::string oldID = "123e4567-e89b-42d3-a456-426614174000";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.guest) + " " + row.owner + " " + row.storeOwner.value_or("-"));
    usageStatisticsLocal local;
    local.Guest = row.guest;
    WriteFile(File(), encodeUsageStatisticsLocal(local));
    fs::create_directories(own);
    WriteFile(own / "installation.json", encodeAnalyticsInstallation({oldID, 2}));
    if (row.storeOwner) {
      productAnalyticsStoreFile store;
      store.PrivacyEpoch = 2;
      store.Owner = *row.storeOwner;
      WriteFile(own / "store.json", encodeAnalyticsStore(store));
    }
    account->Restore(row.owner);
    ProductAnalyticsOptions o;
    o.dir = own;
    o.apiBaseURL = "http://127.0.0.1:9";
    ProductAnalyticsService analytics(std::move(o));
    analytics.Start(base::Context::Background(), true, 2, {});
    std::mutex keptMu;
    std::optional<std::pair<bool, uint64_t>> kept;
    UsageStatisticsOptions g{account, &analytics, nullptr, &setup, events, nullptr, nullptr, nullptr};
    g.saveProductChoice = [&](bool wanted, uint64_t epoch) {
      std::lock_guard lk(keptMu);
      kept = {wanted, epoch};
    };
    {
      UsageStatisticsService usage(std::move(g));
      usage.start(base::Context::Background(), "");
      ASSERT_TRUE(Eventually([&] { return usage.GetState().Ready; }));
      // The old identifier is gone; where the owner shares, a new one takes its place.
      EXPECT_TRUE(Eventually([&] {
        const auto id = fs::exists(own / "installation.json")
                            ? decodeAnalyticsInstallation(ombrel::testing::ReadFile(own / "installation.json"))
                            : base::Result<productAnalyticsInstallationFile>(productAnalyticsInstallationFile{});
        return id && id->ID != oldID;
      }));
      EXPECT_NE(analytics.snapshot().installationID, oldID);
      ASSERT_TRUE(Eventually([&] {
        std::lock_guard lk(keptMu);
        return kept.has_value() && kept->second != 2u;
      }));
      {
        std::lock_guard lk(keptMu);
        EXPECT_EQ(kept->first, std::string(row.guest) == "accepted");
      }
      usage.shutdown();
    }
    analytics.Shutdown(base::Context::Background());
    fs::remove_all(own);
  }
}

}  // namespace
}  // namespace ombrel::app
