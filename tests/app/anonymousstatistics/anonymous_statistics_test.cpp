#include "app/anonymousstatistics/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "configfile/atomic_write.h"
#include "app/auth/fake_product_api.h"
#include "base/files/read_file.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrel::testing::TempDir;
using testing::FakeProductApi;

constexpr const char* kUkPolicy =
    R"({"mode":"uk_statistical","statistical_analytics_available":true,"statistical_analytics_default_enabled":true})";

TEST(AnonymousStatisticsPolicy, ModesMustFitTheirFlags) {
  struct Case {
    const char* body;
    bool valid;
  } cases[] = {
      {kUkPolicy, true},
      {R"({"mode":"uk_statistical","statistical_analytics_available":true,"statistical_analytics_default_enabled":false})", false},
      {R"({"mode":"consent_required","statistical_analytics_available":true,"statistical_analytics_default_enabled":false})", true},
      {R"({"mode":"consent_required","statistical_analytics_available":true,"statistical_analytics_default_enabled":true})", false},
      {R"({"mode":"strict_default","statistical_analytics_default_enabled":true})", false},
      {R"({"mode":"strict_default"})", true},
      {R"({"mode":"anything","statistical_analytics_available":true})", false},
      {R"({"mode":7})", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAnonymousStatisticsPolicy(c.body).has_value(), c.valid) << c.body;
}

// The service against the fake product API; its worker is stopped so every pass is the test's.
struct Rig {
  TempDir tmp;
  FakeProductApi api;
  std::atomic<int> eventsStatus{202};
  // How long the collector holds its answer to a batch, and how many batches have reached it.
  std::atomic<int> holdMs{0};
  std::atomic<int> arrived{0};
  std::string policy = kUkPolicy;
  std::unique_ptr<AnonymousStatisticsService> svc;

  Rig() {
    api.SetOverride([this](const httplib::Request& q, httplib::Response& r) {
      if (q.path == "/v1/analytics/policy") {
        r.status = 200;
        r.set_content(policy, "application/json");
        return true;
      }
      if (q.path == "/v1/analytics/events") {
        ++arrived;
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs.load()));
        r.status = eventsStatus.load();
        return true;
      }
      return false;
    });
    svc = std::make_unique<AnonymousStatisticsService>(
        AnonymousStatisticsOptions{.dir = tmp / "anonymous-statistics", .apiBaseURL = api.Url() + "/", .appVersion = "1.2.3", .http = nullptr, .now = nullptr});
  }
  void Start(const std::string& preference, uint64_t epoch) {
    auto c = base::WithCancel(base::Context::Background());
    c.cancel();
    svc->Start(c.ctx, preference, epoch);
  }
  base::Error Pass() { return svc->flushOnce(base::Context::Background()); }
  std::vector<json> Batches() {
    std::vector<json> out;
    for (const auto& r : api.RequestsTo("/v1/analytics/events")) out.push_back(json::parse(r.body));
    return out;
  }
  fs::path Store() { return tmp / "anonymous-statistics" / "store.json"; }
};

TEST(AnonymousStatistics, AcceptedSendsAStatisticalBatchWithConsentAndNoIdentity) {
  Rig rig;
  rig.Start("accepted", 2);
  EXPECT_FALSE(rig.Pass());
  auto batches = rig.Batches();
  ASSERT_EQ(batches.size(), 1u);
  const json& b = batches[0];
  EXPECT_EQ(b["purpose"], "statistical");
  EXPECT_EQ(b["consent"], true);
  EXPECT_EQ(b["schema_version"], 5);
  ASSERT_EQ(b["events"].size(), 1u);
  const json& e = b["events"][0];
  EXPECT_EQ(e["name"], "app_first_launch");
  EXPECT_EQ(e["properties"], (json{{"app_version", "1.2.3"}, {"platform", "windows"}, {"result", "success"},
                                   {"traffic_class", e["properties"]["traffic_class"]}}));
  const auto sent = rig.api.RequestsTo("/v1/analytics/events")[0];
  EXPECT_FALSE(sent.HasHeader("authorization"));
  EXPECT_EQ(sent.Header("x-app-version"), "1.2.3");
  EXPECT_EQ(rig.api.RequestsTo("/v1/analytics/policy")[0].Header("x-app-version"), "1.2.3");

  // Once-only: the name is kept after the event is sent.
  rig.svc->RecordMilestone("app_first_launch", {{"result", std::string("success")}});
  EXPECT_TRUE(rig.svc->snapshot().Queue.empty());
  EXPECT_EQ(rig.svc->snapshot().Milestones.count("app_first_launch"), 1u);
  auto stored = decodeAnonymousStatisticsStore(*base::ReadUserFile(rig.Store(), 1 << 20));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Preference, "accepted");
  EXPECT_EQ(stored->PreferenceEpoch, 2u);
  EXPECT_TRUE(stored->Milestones["app_first_launch"]);
}

TEST(AnonymousStatistics, UnsetUnderDefaultEnabledPolicySendsWithoutConsent) {
  Rig rig;
  rig.Start("unset", 1);
  EXPECT_FALSE(rig.Pass());
  ASSERT_EQ(rig.Batches().size(), 1u);
  EXPECT_EQ(rig.Batches()[0]["consent"], false);
}

TEST(AnonymousStatistics, PropertiesOutsideThePlanDropTheMilestone) {
  Rig rig;
  rig.Start("accepted", 2);
  EXPECT_FALSE(rig.Pass());
  rig.svc->RecordMilestone("natural_command_attempted", {{"EMAIL", std::string("a@b.c")}});
  rig.svc->RecordMilestone("natural_command_attempted", {{"Result", std::string("success")}});
  rig.svc->RecordMilestone("natural_command_attempted", {{"result", std::string("maybe")}});
  rig.svc->RecordMilestone("app_started", {});
  EXPECT_TRUE(rig.svc->snapshot().Queue.empty());
  rig.svc->RecordMilestone("natural_command_attempted",
                           {{"result", std::string("success")}, {"resolution_source", std::string("ai")}});
  ASSERT_EQ(rig.svc->snapshot().Queue.size(), 1u);
}

TEST(AnonymousStatistics, ForbiddenReplyForgetsEverythingAndPurgesTheFolder) {
  Rig rig;
  rig.Start("accepted", 2);
  rig.eventsStatus = 403;
  (void)rig.Pass();  // loads the store, writes it, then the batch is refused
  EXPECT_FALSE(fs::exists(rig.Store()));
  EXPECT_FALSE(fs::exists(rig.tmp / "anonymous-statistics" / "policy-invalidated.json"));
  auto s = rig.svc->snapshot();
  EXPECT_TRUE(s.Queue.empty());
  EXPECT_TRUE(s.Milestones.empty());
  // Re-fetched at once, and the store is ready again: the forgotten name may be recorded anew.
  EXPECT_EQ(rig.api.RequestsTo("/v1/analytics/policy").size(), 2u);
  rig.svc->RecordMilestone("app_first_launch", {{"result", std::string("success")}});
  EXPECT_EQ(rig.svc->snapshot().Queue.size(), 1u);
}

TEST(AnonymousStatistics, FailedBatchesRetryFourTimesThenDrop) {
  Rig rig;
  base::Time now = base::Time::FromTimePoint(std::chrono::system_clock::now());
  rig.svc = std::make_unique<AnonymousStatisticsService>(AnonymousStatisticsOptions{
      .dir = rig.tmp / "anonymous-statistics", .apiBaseURL = rig.api.Url(), .appVersion = "1", .http = nullptr, .now = [&] { return now; }});
  rig.eventsStatus = 500;
  rig.Start("accepted", 2);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(rig.Pass());
    EXPECT_EQ(rig.Batches().size(), static_cast<size_t>(i));
    (void)rig.Pass();  // not yet due: nothing more is sent
    EXPECT_EQ(rig.Batches().size(), static_cast<size_t>(i));
    now = now.Add(std::chrono::seconds(17));
  }
  EXPECT_TRUE(rig.svc->snapshot().Queue.empty());
}

TEST(AnonymousStatistics, ObjectionRecordsNothingAndPurgesAgain) {
  Rig rig;
  fs::create_directories(rig.Store().parent_path());
  ASSERT_FALSE(configfile::WriteAtomic(rig.Store(), R"({"preference":"accepted","preference_epoch":2})"));
  rig.Start("objected", 1);
  EXPECT_TRUE(rig.svc->pendingNames().empty());
  ASSERT_FALSE(rig.svc->ApplyPreference("objected"));
  EXPECT_FALSE(fs::exists(rig.Store()));
  (void)rig.Pass();
  EXPECT_TRUE(rig.Batches().empty());
}

TEST(AnonymousStatistics, NothingToSendAsksNothingOfTheServer) {
  Rig rig;
  rig.Start("objected", 1);
  (void)rig.Pass();
  (void)rig.Pass();
  EXPECT_TRUE(rig.api.RequestsTo("/v1/analytics/policy").empty());
  ASSERT_FALSE(rig.svc->ApplyPreference("accepted"));
  rig.svc->RecordMilestone("guest_mode_selected", {{"result", std::string("success")}});
  EXPECT_FALSE(rig.Pass());
  EXPECT_EQ(rig.Batches().size(), 1u);
  EXPECT_EQ(rig.api.RequestsTo("/v1/analytics/policy").size(), 1u);
}

// Started objected (held until the consent gate knows the owner's choice), the service keeps the
// store a run before left, and the start's "app_first_launch" waits for a preference that can
// keep it instead of being dropped.
TEST(AnonymousStatistics, AHeldStartKeepsTheStoreAndOwesItsLaunch) {
  Rig rig;
  fs::create_directories(rig.Store().parent_path());
  const std::string kept = R"({"preference":"accepted","preference_epoch":5,"milestones":{},"queue":[]})";
  ASSERT_FALSE(configfile::WriteAtomic(rig.Store(), kept));
  rig.Start("objected", 1);
  (void)rig.Pass();
  ASSERT_TRUE(fs::exists(rig.Store()));
  EXPECT_EQ(ombrel::testing::ReadFile(rig.Store()), kept);
  EXPECT_TRUE(rig.svc->pendingNames().empty());
  ASSERT_FALSE(rig.svc->ApplyPreference("accepted"));
  EXPECT_EQ(rig.svc->pendingNames(), std::vector<std::string>{"app_first_launch"});
}

// A store is taken up by the owner it was kept for, under its own epoch; another owner's start
// afresh removes it.
TEST(AnonymousStatistics, TheOwnersStoreIsTakenUpAndNoOtherOwners) {
  const auto event = [](const std::string& id) {
    return queuedProductAnalyticsEvent{"guest_mode_selected", id, analyticsTimestamp(base::Time::FromTimePoint(
                                                                      std::chrono::system_clock::now())),
                                       {{"result", std::string("success")}}, 0, ""};
  };
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "same owner" : "another owner");
    Rig rig;
    fs::create_directories(rig.Store().parent_path());
    // Of two copies of a milestone the newer stays; a fifth failure or a product event is dropped.
    auto failed = event("223e4567-e89b-42d3-a456-426614174000");
    failed.Name = "auth_screen_viewed";
    failed.Attempts = 5;
    auto product = event("323e4567-e89b-42d3-a456-426614174000");
    product.Name = "app_started";
    anonymousStatisticsStore kept{"accepted", 5, "", {{"guest_mode_selected", true}},
                                  {event("423e4567-e89b-42d3-a456-426614174000"), failed, product,
                                   event("123e4567-e89b-42d3-a456-426614174000")}, "owner-a"};
    ASSERT_FALSE(configfile::WriteAtomic(rig.Store(), encodeAnonymousStatisticsStore(kept)));
    rig.Start("objected", 1);
    ASSERT_FALSE(rig.svc->resumeAccepted(same ? "owner-a" : "owner-b"));
    EXPECT_FALSE(rig.Pass());
    std::vector<std::string> sent;
    for (const auto& b : rig.Batches()) {
      for (const auto& e : b["events"]) sent.push_back(e["name"]);
    }
    const auto snap = rig.svc->snapshot();
    if (same) {
      EXPECT_EQ(snap.PreferenceEpoch, 5u);
      // The kept event goes out; the launch was recorded in that store already or goes now.
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "guest_mode_selected"), 1);
      EXPECT_EQ(rig.Batches()[0]["events"][0]["event_id"], "123e4567-e89b-42d3-a456-426614174000");
      EXPECT_EQ(sent.size(), 2u);
    } else {
      EXPECT_NE(snap.PreferenceEpoch, 5u);
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "guest_mode_selected"), 0);
    }
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "app_first_launch"), 1);
    EXPECT_EQ(snap.OwnerKey, same ? "owner-a" : "owner-b");
  }
}

TEST(AnonymousStatisticsStore, RecordsKeepTheirBytesAndReadBack) {
  queuedProductAnalyticsEvent e{"app_first_launch", "id-1", "2025-06-15T15:06:40Z", {{"n", int64_t{2}}}, 1, ""};
  struct Case {
    anonymousStatisticsStore store;
    std::string want;
  };
  const Case cases[] = {
      {{"accepted", 3, "email", {{"b", false}, {"a", true}}, {e}, "k1"},
       R"({"preference":"accepted","preference_epoch":3,"auth_method":"email","milestones":{"a":true,"b":false},)"
       R"("queue":[{"name":"app_first_launch","event_id":"id-1","occurred_at":"2025-06-15T15:06:40Z",)"
       R"("properties":{"n":2},"attempts":1}],"owner_key":"k1"})"},
      {{}, R"({"preference":"","preference_epoch":0,"milestones":{},"queue":[]})"},
  };
  for (const Case& c : cases) {
    const std::string bytes = encodeAnonymousStatisticsStore(c.store);
    EXPECT_EQ(bytes, c.want);
    auto back = decodeAnonymousStatisticsStore(bytes);
    ASSERT_TRUE(back.has_value()) << bytes;
    EXPECT_EQ(back->Preference, c.store.Preference);
    EXPECT_EQ(back->PreferenceEpoch, c.store.PreferenceEpoch);
    EXPECT_EQ(back->AuthMethod, c.store.AuthMethod);
    EXPECT_EQ(back->Milestones, c.store.Milestones);
    EXPECT_EQ(back->Queue.size(), c.store.Queue.size());
    EXPECT_EQ(back->OwnerKey, c.store.OwnerKey);
  }
  auto later = decodeAnonymousStatisticsStore(R"({"preference":"declined","unknown":[1],"queue":null})");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->Preference, "declined");
  // By product analytics' file rules: a whole float counts as an integer, here and in the queue.
  auto floats = decodeAnonymousStatisticsStore(R"({"preference_epoch":3.0,"queue":[{"name":"n","attempts":2.0}]})");
  ASSERT_TRUE(floats.has_value()) << floats.error().Message();
  EXPECT_EQ(floats->PreferenceEpoch, 3u);
  ASSERT_EQ(floats->Queue.size(), 1u);
  EXPECT_EQ(floats->Queue[0].Attempts, 2);
  for (const char* bad : {R"({"preference":1})", R"({"milestones":{"a":1}})", R"({"queue":{}})", "3",
                          R"({"preference_epoch":-1})", R"({"preference_epoch":1.5})", R"({"preference_epoch":true})",
                          R"({"queue":[null]})", R"({"queue":[{"attempts":"2"}]})"}) {
    EXPECT_FALSE(decodeAnonymousStatisticsStore(bad).has_value()) << bad;
  }
}

TEST(AnonymousStatistics, StoreOfAnotherEpochIsPurgedAtLoad) {
  Rig rig;
  fs::create_directories(rig.Store().parent_path());
  anonymousStatisticsStore old{"accepted", 7, "", {{"app_first_launch", true}}, {}, ""};
  ASSERT_FALSE(configfile::WriteAtomic(rig.Store(), encodeAnonymousStatisticsStore(old)));
  rig.Start("accepted", 2);
  EXPECT_FALSE(rig.Pass());
  // The stored milestone belonged to another choice: the launch is recorded and sent again.
  EXPECT_EQ(rig.Batches().size(), 1u);
}

TEST(AnonymousStatistics, ProfileCreatedRecordsThePackOnlyForSupportedGames) {
  Rig rig;
  rig.Start("accepted", 2);
  EXPECT_FALSE(rig.Pass());
  rig.svc->RecordProfileCreated("my-own-game");
  auto q = rig.svc->snapshot().Queue;
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Name, "profile_created");
  EXPECT_EQ(std::get<std::string>(q[0].Properties["profile_type"]), "custom");
  EXPECT_EQ(q[0].Properties.count("pack_id"), 0u);
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// The application's shutdown gives both producers one 2 s context: the worker ends within it
// and nothing is recorded or sent afterwards.
TEST(AnonymousStatistics, ShutdownWaitsForTheWorkerWithinItsContext) {
  Rig rig;
  rig.svc->Start(base::Context::Background(), "accepted", 2);
  // Sent and its answer handled: an event whose answer the shutdown cuts off stays queued.
  ASSERT_TRUE(ombrel::testing::Eventually(
      [&] { return !rig.Batches().empty() && rig.svc->snapshot().Queue.empty(); }));
  auto stopping = base::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
  EXPECT_TRUE(rig.svc->Shutdown(stopping.ctx));
  const size_t requests = rig.api.Requests().size();
  rig.svc->RecordMilestone("natural_command_attempted", {{"result", std::string("success")}});
  EXPECT_TRUE(rig.svc->snapshot().Queue.empty());
  EXPECT_EQ(rig.api.Requests().size(), requests);
  EXPECT_TRUE(rig.svc->Shutdown(stopping.ctx));  // again: nothing left to wait for
}

// The end at quit or an interrupt: a batch the collector is answering lands and the store on disk
// is written without it, so the next start does not send it again; no batch starts afterwards,
// and what is recorded after the end is still kept on disk.
TEST(AnonymousStatistics, EndingSendingLetsABatchOnItsWayLandAndStartsNoOther) {
  Rig rig;
  rig.holdMs = 300;
  rig.Start("accepted", 2);
  std::thread pass([&] { (void)rig.Pass(); });
  ASSERT_TRUE(ombrel::testing::Eventually([&] { return rig.arrived.load() == 1; }));
  rig.svc->endSending(base::Context::Background());
  auto stored = decodeAnonymousStatisticsStore(*base::ReadUserFile(rig.Store(), 1 << 20));
  pass.join();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->Queue.empty());
  EXPECT_TRUE(stored->Milestones["app_first_launch"]);

  rig.holdMs = 0;
  rig.svc->RecordMilestone("natural_command_attempted", {{"result", std::string("success")}});
  (void)rig.Pass();
  EXPECT_EQ(rig.arrived.load(), 1);
  stored = decodeAnonymousStatisticsStore(*base::ReadUserFile(rig.Store(), 1 << 20));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->Queue.size(), 1u);
  EXPECT_EQ(stored->Queue[0].Name, "natural_command_attempted");
}

}  // namespace
}  // namespace ombrel::app
