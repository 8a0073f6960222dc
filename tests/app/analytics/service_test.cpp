#include "app/analytics/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/auth/fake_product_api.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeProductApi;
using ombrel::testing::TempDir;

using ombrel::testing::Eventually;

nlohmann::json FileJson(const fs::path& p) { return nlohmann::json::parse(ombrel::testing::ReadFile(p)); }

class ProductAnalyticsServiceTest : public ::testing::Test {
 protected:
  ProductAnalyticsServiceTest() {
    ProductAnalyticsOptions o;
    o.dir = dir / "analytics";
    o.apiBaseURL = api.Url() + "//";
    o.appVersion = "1.2.3";
    o.now = [this] {
      return base::Time::FromTimePoint(std::chrono::system_clock::now()).Add(std::chrono::seconds(skew.load()));
    };
    service = std::make_unique<ProductAnalyticsService>(std::move(o));
    service->SetUsageAuthority([this] { return authority; });
  }
  ~ProductAnalyticsServiceTest() override { service->Shutdown(base::Context::Background()); }

  void StartOff() { service->Start(base::Context::Background(), false, 1, std::chrono::milliseconds(1500)); }
  void EnableAndWait() {
    ASSERT_FALSE(service->ApplyEnabled(true));
    ASSERT_TRUE(Eventually([&] { return service->snapshot().enabled; }));
  }
  std::vector<nlohmann::json> Batches() {
    std::vector<nlohmann::json> out;
    for (const auto& r : api.RequestsTo("/v1/analytics/events")) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
  size_t AnalyticsRequests() {
    size_t n = 0;
    for (const auto& r : api.Requests()) n += r.path.starts_with("/v1/analytics/");
    return n;
  }

  TempDir dir;
  FakeProductApi api;
  std::atomic<int64_t> skew{0};
  AnalyticsAuthority authority = std::make_shared<const productAnalyticsAuthAuthority>(
      productAnalyticsAuthAuthority{true, false, "guest", 1});
  std::unique_ptr<ProductAnalyticsService> service;
};

TEST_F(ProductAnalyticsServiceTest, EnablingSendsATokenRequestThenABatch) {
  StartOff();
  service->setSelectedSpeechLocale("fr");
  EnableAndWait();
  const std::string id = service->snapshot().installationID;
  ASSERT_TRUE(isAnalyticsID(id));
  ASSERT_FALSE(service->recordClientSessionForAuthority(authority));
  ASSERT_TRUE(api.WaitForRequests("/v1/analytics/events", 1));

  const auto tokenRequests = api.RequestsTo("/v1/analytics/client-token");
  ASSERT_EQ(tokenRequests.size(), 1u);
  const auto tokenBody = nlohmann::json::parse(tokenRequests[0].body);
  const std::string hash = hashAnalyticsIdentifier(id);
  EXPECT_EQ(tokenRequests[0].body,
            nlohmann::ordered_json({{"installation_id_hash", hash}, {"schema_version", 5}, {"app_version", "1.2.3"}})
                .dump());
  EXPECT_EQ(tokenRequests[0].Header("x-app-version"), "1.2.3");
  EXPECT_FALSE(tokenRequests[0].HasHeader("authorization"));

  const auto batchRequest = api.RequestsTo("/v1/analytics/events")[0];
  EXPECT_EQ(batchRequest.Header("authorization"), "Bearer tok-1");
  const auto batch = nlohmann::json::parse(batchRequest.body);
  EXPECT_EQ(batch["purpose"], "optional_product");
  EXPECT_EQ(batch["schema_version"], 5);
  EXPECT_EQ(batch["anonymous_id"], hash);
  EXPECT_EQ(batchRequest.body.find(id), std::string::npos);  // the identifier travels only hashed
  // Both events of the session may go in one batch or two; together they number 1, 2.
  std::vector<nlohmann::json> events;
  ASSERT_TRUE(Eventually([&] {
    events.clear();
    for (const auto& b : Batches()) events.insert(events.end(), b["events"].begin(), b["events"].end());
    return events.size() >= 2;
  }));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["name"], "app_started");
  EXPECT_EQ(events[0]["properties"]["sequence_number"], 1);
  EXPECT_EQ(events[0]["properties"]["speech_locale"], "fr-FR");
  EXPECT_EQ(events[0]["properties"]["account_state"], "accountless");
  EXPECT_EQ(events[0]["properties"]["app_version"], "1.2.3");
  EXPECT_EQ(events[0]["properties"]["traffic_class"], "external");
  EXPECT_EQ(events[1]["name"], "client_performance_measured");
  EXPECT_EQ(events[1]["properties"]["sequence_number"], 2);
  EXPECT_EQ(events[1]["properties"]["duration_ms"], 1500);
  EXPECT_EQ(events[1]["properties"]["performance_bucket"], "1_2s");
  EXPECT_EQ(events[1]["properties"]["metric"], "startup_services_ready");
  EXPECT_TRUE(Eventually([&] { return service->snapshot().queue.empty(); }));
  // The token is reused while more than a minute of it remains.
  EXPECT_EQ(api.RequestsTo("/v1/analytics/client-token").size(), 1u);
}

TEST_F(ProductAnalyticsServiceTest, SwitchingOffRemovesEveryFileAndEpochsAdvance) {
  StartOff();
  EnableAndWait();
  ASSERT_FALSE(service->recordClientSessionForAuthority(authority));
  const fs::path folder = dir / "analytics";
  ASSERT_TRUE(Eventually([&] { return fs::exists(folder / "store.json") && fs::exists(folder / "queue.json"); }));
  ASSERT_TRUE(fs::exists(folder / "installation.json"));
  ASSERT_TRUE(fs::exists(folder / "state.json"));

  ASSERT_FALSE(service->ApplyEnabled(false));
  for (const char* name : {"installation.json", "store.json", "queue.json", "state.json"}) {
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  }
  EXPECT_TRUE(service->snapshot().queue.empty());
  // Switching off again keeps the epoch and finds nothing to remove.
  const uint64_t epoch = service->snapshot().privacyEpoch;
  EXPECT_FALSE(service->ApplyEnabled(false));
  EXPECT_EQ(service->snapshot().privacyEpoch, epoch);

  EnableAndWait();
  EXPECT_EQ(service->snapshot().privacyEpoch, 4u);  // 1, on 2, off 3, on 4
  ASSERT_FALSE(service->recordClientSessionForAuthority(authority));
  ASSERT_TRUE(Eventually([&] { return fs::exists(folder / "store.json"); }));
  EXPECT_EQ(FileJson(folder / "installation.json")["privacy_epoch"], 4);
  EXPECT_EQ(FileJson(folder / "store.json")["privacy_epoch"], 4);
  // The session count started again from the emptied store.
  EXPECT_EQ(service->snapshot().state.SessionCount, 1);
}

TEST_F(ProductAnalyticsServiceTest, NeverEnabledMeansNothingRecordedOrSent) {
  StartOff();
  EXPECT_FALSE(service->recordClientSessionForAuthority(authority));
  EXPECT_FALSE(service->Track("app_started", {{"result", std::string("success")}}));
  service->wakeTransport();
  EXPECT_FALSE(service->flushOnce(base::Context::Background()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(service->snapshot().queue.empty());
  EXPECT_EQ(AnalyticsRequests(), 0u);
  EXPECT_FALSE(fs::exists(dir / "analytics" / "installation.json"));
}

TEST_F(ProductAnalyticsServiceTest, TrackRejectsWhatThePlanDoesNotAllow) {
  StartOff();
  EnableAndWait();
  const auto [observation, granted] = service->beginProductAnalyticsObservation();
  ASSERT_TRUE(granted);
  struct Case {
    const char* name;
    AnalyticsProperties props;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"demo_started", {}, "unapproved pseudonymous product analytics event"},
      {"app_first_launch", {}, "unapproved pseudonymous product analytics event"},
      {"no_such_event", {}, "unapproved pseudonymous product analytics event"},
      {"app_started", {{"EMAIL", std::string("a")}}, "prohibited product analytics property"},
      {"app_started", {{"feature", std::string("x")}}, "unapproved product analytics property"},
      {"app_started", {{"result", std::string("Success")}}, "invalid product analytics property"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service->trackSynchronously(c.name, c.props, observation).Message(), c.error) << c.name;
  }
  EXPECT_TRUE(service->snapshot().queue.empty());
  // A caller's sequence number and version are replaced by the service's own.
  ASSERT_FALSE(service->trackSynchronously(
      "app_started", {{"sequence_number", int64_t{77}}, {"app_version", std::string("9.9")}}, observation));
  const auto q = service->snapshot().queue;
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(q[0].Properties.at("sequence_number")), 1);
  EXPECT_EQ(std::get<std::string>(q[0].Properties.at("app_version")), "1.2.3");
}

TEST_F(ProductAnalyticsServiceTest, FailedBatchesAreRetriedThenDropped) {
  std::atomic<int> status{500};
  api.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/analytics/events") return false;
    r.status = status;
    return true;
  });
  StartOff();
  EnableAndWait();
  ASSERT_FALSE(service->Track("app_started", {{"result", std::string("success")}}));
  ASSERT_TRUE(api.WaitForRequests("/v1/analytics/events", 1));
  ASSERT_TRUE(Eventually([&] {
    auto q = service->snapshot().queue;
    return q.size() == 1 && q[0].Attempts == 1;
  }));
  EXPECT_FALSE(service->snapshot().queue[0].NextAttemptAt.empty());
  // Not due yet: a pass sends nothing.
  EXPECT_FALSE(service->flushOnce(base::Context::Background()));
  EXPECT_EQ(api.RequestsTo("/v1/analytics/events").size(), 1u);

  // A 401 clears the token: the next pass asks for a new one first.
  status = 401;
  skew += 3;
  EXPECT_EQ(service->flushOnce(base::Context::Background()).Message(), "analytics event batch rejected");
  const size_t tokens = api.RequestsTo("/v1/analytics/client-token").size();
  status = 503;
  for (int64_t attempt = 3; attempt <= 5; ++attempt) {
    skew += 20;  // past every delay up to the fourth (16 s plus jitter)
    EXPECT_EQ(service->flushOnce(base::Context::Background()).Message(), "analytics event batch rejected");
  }
  EXPECT_EQ(api.RequestsTo("/v1/analytics/client-token").size(), tokens + 1);
  EXPECT_EQ(api.RequestsTo("/v1/analytics/events").size(), 5u);
  EXPECT_TRUE(service->snapshot().queue.empty());  // dropped after the fifth failure
}

TEST_F(ProductAnalyticsServiceTest, RefusedTokenAnswerIsReadOnlyToItsLimit) {
  // A refusal whose body never ends: the pass must not wait for its end. The server's thread may
  // still be writing it after this test's body has returned, so the writer holds nothing of it.
  api.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/analytics/client-token") return false;
    r.status = 503;
    r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      const std::string chunk(1024, 'x');
      return sink.write(chunk.data(), chunk.size());
    });
    return true;
  });
  StartOff();
  EnableAndWait();
  ASSERT_FALSE(service->Track("app_started", {{"result", std::string("success")}}));
  ASSERT_TRUE(Eventually([&] {
    auto q = service->snapshot().queue;
    return q.size() == 1 && q[0].Attempts == 1;
  }));
  skew += 3;
  EXPECT_EQ(service->flushOnce(base::Context::Background()).Message(), "analytics token unavailable");
  EXPECT_EQ(service->snapshot().queue[0].Attempts, 2);
}

TEST_F(ProductAnalyticsServiceTest, ClientSessionIsRecordedOncePerEnablement) {
  StartOff();
  ASSERT_FALSE(service->ApplyEnabled(true));
  // Asked for while the initialisation may still run: parked and recorded once after the commit.
  ASSERT_FALSE(service->recordClientSessionForAuthority(authority));
  ASSERT_TRUE(Eventually([&] { return service->snapshot().enabled; }));
  ASSERT_FALSE(service->recordClientSessionForAuthority(authority));
  ASSERT_TRUE(Eventually([&] { return service->snapshot().state.SessionCount == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(service->snapshot().state.SessionCount, 1);
  // Asked for again under another snapshot of the same owner: still once.
  auto copy = std::make_shared<const productAnalyticsAuthAuthority>(*authority);
  ASSERT_FALSE(service->recordClientSessionForAuthority(copy));
  EXPECT_EQ(service->snapshot().state.SessionCount, 1);
}

// A snapshot the account service has since replaced still counts when the current one is the
// same owner's (a token refresh); under another owner or offline mode it is stale.
TEST_F(ProductAnalyticsServiceTest, ASessionCountsUnderTheCurrentOwnerAlone) {
  StartOff();
  ASSERT_FALSE(service->ApplyEnabled(true));
  ASSERT_TRUE(Eventually([&] { return service->snapshot().enabled; }));
  for (const auto& stale : {productAnalyticsAuthAuthority{true, false, "user-1", 0},
                            productAnalyticsAuthAuthority{true, true, "guest", 0}}) {
    ASSERT_FALSE(service->recordClientSessionForAuthority(std::make_shared<const productAnalyticsAuthAuthority>(stale)));
    EXPECT_EQ(service->snapshot().state.SessionCount, 0) << stale.owner << (stale.offline ? " offline" : "");
  }
  const productAnalyticsAuthAuthority earlier{true, false, "guest", 0};
  ASSERT_FALSE(service->recordClientSessionForAuthority(std::make_shared<const productAnalyticsAuthAuthority>(earlier)));
  EXPECT_EQ(service->snapshot().state.SessionCount, 1);
}

TEST_F(ProductAnalyticsServiceTest, SecondSessionFollowsAStoredCountOfOne) {
  const fs::path folder = dir / "analytics";
  const std::string id = "123e4567-e89b-42d3-a456-426614174000";
  fs::create_directories(folder);
  ombrel::testing::WriteFile(folder / "installation.json", encodeAnalyticsInstallation({id, 2}));
  productAnalyticsStoreFile store;
  store.PrivacyEpoch = 2;
  store.State.SessionCount = 1;
  ombrel::testing::WriteFile(folder / "store.json", encodeAnalyticsStore(store));
  // Wanted from the start, so no clean-up comes first and the files of epoch 2 are taken.
  service->Start(base::Context::Background(), true, 2, std::chrono::seconds(6));
  ASSERT_TRUE(Eventually([&] { return service->snapshot().enabled; }));
  EXPECT_EQ(service->snapshot().installationID, id);
  ASSERT_FALSE(service->recordClientSessionForAuthority(authority));
  std::vector<std::string> names;
  ASSERT_TRUE(Eventually([&] {
    names.clear();
    for (const auto& b : Batches()) {
      for (const auto& e : b["events"]) names.push_back(e["name"]);
    }
    return names.size() >= 3;
  }));
  EXPECT_EQ(names, (std::vector<std::string>{"app_started", "second_session_started", "client_performance_measured"}));
  EXPECT_EQ(service->snapshot().state.SessionCount, 2);
}

TEST_F(ProductAnalyticsServiceTest, ShutdownIsFinal) {
  StartOff();
  EnableAndWait();
  service->Shutdown(base::Context::Background());
  EXPECT_TRUE(base::Is(service->ApplyEnabled(true), base::ContextCanceled()));
  EXPECT_FALSE(service->Track("app_started", {{"result", std::string("success")}}));
  EXPECT_FALSE(service->snapshot().enabled);
  EXPECT_TRUE(service->snapshot().queue.empty());
  // Files stay: shutdown deletes nothing.
  EXPECT_TRUE(fs::exists(dir / "analytics" / "installation.json"));
}

// The shutdown begins while a pass is on its way: the collector answers only once it has.
// A batch already sent gets its answer, and what was accepted leaves the queue on disk, so the
// next start does not send it again; a pass still waiting for its token sends nothing.
TEST_F(ProductAnalyticsServiceTest, ShutdownLetsABatchOnItsWayLand) {
  struct Case {
    std::string held;
    size_t batches;
    size_t stillQueued;
  };
  for (const Case& c : {Case{"/v1/analytics/events", 1, 0}, Case{"/v1/analytics/client-token", 0, 1}}) {
    SCOPED_TRACE(c.held);
    TempDir home;
    FakeProductApi collector;
    std::atomic<bool> held{false};
    ProductAnalyticsOptions o;
    o.dir = home / "analytics";
    o.apiBaseURL = collector.Url();
    ProductAnalyticsService analytics(std::move(o));
    collector.SetOverride([&](const httplib::Request& q, httplib::Response&) {
      if (q.path != c.held) return false;
      held = true;
      (void)Eventually([&] { return analytics.activationIsClosing(); });
      return false;  // the usual answer, now
    });
    analytics.Start(base::Context::Background(), false, 1, std::chrono::seconds(1));
    ASSERT_FALSE(analytics.ApplyEnabled(true));
    ASSERT_TRUE(Eventually([&] { return analytics.snapshot().enabled; }));
    ASSERT_FALSE(analytics.Track("app_started", {{"result", std::string("success")}}));
    ASSERT_TRUE(Eventually([&] { return held.load(); }));
    const fs::path store = home / "analytics" / "store.json";
    ASSERT_TRUE(Eventually([&] { return fs::exists(store) && FileJson(store)["queue"].size() == 1; }));

    analytics.Shutdown(base::Context::Background());
    EXPECT_EQ(collector.RequestsTo("/v1/analytics/events").size(), c.batches);
    EXPECT_EQ(FileJson(store)["queue"].size(), c.stillQueued);
  }
}

// The store of an event's recording is still being written when the collector takes the
// event: the store without it is written next, before that older copy's mirrors, so that a
// process killed meanwhile leaves as little of what was taken queued as it can.
TEST_F(ProductAnalyticsServiceTest, TheStoreAfterATakenBatchComesBeforeOlderMirrors) {
  TempDir home;
  FakeProductApi collector;
  const fs::path folder = home / "analytics";
  std::unique_ptr<ProductAnalyticsService> analytics;
  std::atomic<bool> held{false};
  std::atomic<bool> written{false};
  std::string mirrorAtNextStore;
  ProductAnalyticsOptions o;
  o.dir = folder;
  o.apiBaseURL = collector.Url();
  o.files.write = [&](const fs::path& p, std::string_view bytes) -> base::Error {
    if (p.filename() == "store.json" && !written) {
      if (held) {
        written = true;
        std::error_code ec;
        mirrorAtNextStore = fs::exists(folder / "queue.json", ec) ? ombrel::testing::ReadFile(folder / "queue.json") : "";
      } else if (!nlohmann::json::parse(bytes)["queue"].empty()) {
        held = true;
        // Until the collector has taken the event and its outcome is applied.
        EXPECT_TRUE(Eventually([&] { return analytics->snapshot().queue.empty(); }));
      }
    }
    return writeAnalyticsJSON(p, bytes);
  };
  // The collector answers once that store write is under way.
  collector.SetOverride([&](const httplib::Request& q, httplib::Response&) {
    if (q.path == "/v1/analytics/events") (void)Eventually([&] { return held.load(); });
    return false;
  });
  analytics = std::make_unique<ProductAnalyticsService>(std::move(o));
  analytics->Start(base::Context::Background(), false, 1, std::chrono::seconds(1));
  ASSERT_FALSE(analytics->ApplyEnabled(true));
  ASSERT_TRUE(Eventually([&] { return analytics->snapshot().enabled; }));
  ASSERT_FALSE(analytics->Track("app_started", {{"result", std::string("success")}}));
  ASSERT_TRUE(Eventually([&] { return written.load(); }));
  EXPECT_EQ(collector.RequestsTo("/v1/analytics/events").size(), 1u);
  // No mirror of the copy that still held the event came in between.
  EXPECT_TRUE(mirrorAtNextStore.empty() || nlohmann::json::parse(mirrorAtNextStore).empty()) << mirrorAtNextStore;
  // The newest copy and its mirrors.
  EXPECT_TRUE(Eventually([&] {
    std::error_code ec;
    return FileJson(folder / "store.json")["queue"].empty() && fs::exists(folder / "queue.json", ec) &&
           FileJson(folder / "queue.json").empty();
  }));
  analytics->Shutdown(base::Context::Background());
}

TEST_F(ProductAnalyticsServiceTest, UsageWithdrawnStopsRecordingAndSending) {
  std::atomic<bool> allowed{true};
  service->SetUsageAllowed([&] { return allowed.load(); });
  StartOff();
  EnableAndWait();
  allowed = false;
  EXPECT_FALSE(service->Track("app_started", {{"result", std::string("success")}}));
  EXPECT_FALSE(service->beginProductAnalyticsObservation().second);
  EXPECT_TRUE(base::Is(service->flushOnce(base::Context::Background()), base::ContextCanceled()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(service->snapshot().queue.empty());
  EXPECT_EQ(AnalyticsRequests(), 0u);
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// Started wanted from a stored choice, the initialisation finds the permission not yet granted
// and gives up. The gate grants it and switches on: the switch-on lands either while that
// initialisation is still running (here: inside its permission test) or after it has ended.
// Either way analytics comes on.
TEST_F(ProductAnalyticsServiceTest, ASwitchOnDuringTheStartsInitialisationIsNotLost) {
  for (const bool during : {true, false}) {
    SCOPED_TRACE(during ? "during the initialisation" : "after it");
    ProductAnalyticsOptions o;
    o.dir = dir / (during ? "during" : "after");
    o.apiBaseURL = api.Url();
    ProductAnalyticsService analytics(std::move(o));
    std::atomic<bool> granted{false};
    std::atomic<int> asked{0};
    analytics.SetUsageAllowed([&] {
      if (granted) return true;
      if (++asked == 1 && during) {
        granted = true;
        EXPECT_FALSE(analytics.ApplyEnabled(true));
        return false;  // this test's answer was taken before the grant
      }
      return false;
    });
    analytics.Start(base::Context::Background(), true, 3, {});
    if (!during) {
      ASSERT_TRUE(Eventually([&] { return asked.load() >= 1; }));
      // Its permission test said no; then the grant and the switch-on.
      granted = true;
      ASSERT_FALSE(analytics.ApplyEnabled(true));
    }
    EXPECT_TRUE(Eventually([&] { return analytics.snapshot().enabled; }));
    EXPECT_EQ(analytics.snapshot().privacyEpoch, 3u);
    analytics.Shutdown(base::Context::Background());
  }
}

// Every enablement and clean-up runs a task of its own: ended ones are joined as others start.
TEST_F(ProductAnalyticsServiceTest, EndedTasksAreJoined) {
  StartOff();
  for (int i = 0; i < 40; ++i) {
    EnableAndWait();
    ASSERT_FALSE(service->ApplyEnabled(false));
  }
  EXPECT_LT(service->taskCount(), 10u);
}

}  // namespace
}  // namespace ombrel::app
