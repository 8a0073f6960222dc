// What a run before kept survives the next start whatever the order of its start-up: an
// account-state change the account service publishes (its restore ending) may reach the gate
// before the gate has started and read the consent file, or after. Both orders are forced here,
// each step waiting for the one before to have ended. Also: an owner the account service cannot
// name yet (a stored session it could not check) leaves the stores on disk for a later answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/analytics/service.h"
#include "app/anonymousstatistics/service.h"
#include "app/usagestatistics/gate_fakes.h"
#include "base/time/fake_clock.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using namespace gatefakes;
using nlohmann::json;
using ombrel::testing::Eventually;
using ombrel::testing::TempDir;

class StartOrderTest : public ::testing::Test {
 protected:
  // The collector is down, so what is queued stays queued.
  StartOrderTest() {
    ServeStatisticalPolicy(api, [] { return 503; });
  }
  struct Run {
    std::unique_ptr<ProductAnalyticsService> product;
    std::unique_ptr<AnonymousStatisticsService> anonymous;
    std::unique_ptr<UsageStatisticsService> usage;
  };
  // The services as the program creates them; none started. Nothing listens at product
  // analytics' address.
  Run Make(base::Clock* clock = nullptr) {
    Run r;
    ProductAnalyticsOptions p;
    p.dir = dir / "analytics";
    p.apiBaseURL = "http://127.0.0.1:9";
    r.product = std::make_unique<ProductAnalyticsService>(std::move(p));
    r.anonymous = std::make_unique<AnonymousStatisticsService>(AnonymousStatisticsOptions{
        .dir = dir / "anonymous-statistics", .apiBaseURL = api.Url(), .appVersion = "1.2.3", .http = nullptr,
        .now = nullptr});
    UsageStatisticsOptions g{account, r.product.get(), r.anonymous.get(), nullptr, nullptr, nullptr, nullptr, nullptr};
    g.saveProductChoice = [this](bool wanted, uint64_t epoch) { kept = {wanted, epoch}; };
    g.clock = clock;
    r.usage = std::make_unique<UsageStatisticsService>(std::move(g));
    return r;
  }
  void StartProducers(Run& r) {
    r.product->Start(base::Context::Background(), kept.first, kept.second, std::chrono::seconds(1));
    r.anonymous->Start(base::Context::Background(), "objected", 1);
  }
  static void Quit(Run& r) {
    r.usage->shutdown();
    r.product->Shutdown(base::Context::Background());
    (void)r.anonymous->Shutdown(base::Context::Background());
  }
  // The account-state listener's sync has ended (the gate's loop, once started, runs on).
  void AccountChanges(Run& r, size_t loops) {
    account->SignIn(account->authority()->owner);
    ASSERT_TRUE(Eventually([&] { return r.usage->runningTaskCount() == loops; }));
  }
  json Read(const fs::path& p) { return json::parse(ombrel::testing::ReadFile(p), nullptr, false); }
  std::string InstallationID() {
    const json id = Read(dir / "analytics" / "installation.json");
    return id.is_object() ? id.value("id", "") : "";
  }
  std::vector<std::string> Queued(const fs::path& store) {
    std::vector<std::string> out;
    const json s = Read(store);
    if (s.is_object() && s.contains("queue")) {
      for (const auto& e : s["queue"]) out.push_back(e["event_id"]);
    }
    return out;
  }
  std::vector<std::string> ProductQueue() { return Queued(dir / "analytics" / "store.json"); }
  std::vector<std::string> AnonymousQueue() { return Queued(dir / "anonymous-statistics" / "store.json"); }

  // A first run of a guest who shares: its session's events and its first launch, queued on disk.
  void GuestSharedBefore() {
    Run r = Make();
    StartProducers(r);
    r.usage->start(base::Context::Background(), "");
    ASSERT_TRUE(Eventually([&] { return r.usage->GetState().Ready; }));
    ASSERT_TRUE(r.usage->SetEnabled("guest", 0, true).Enabled);
    ASSERT_TRUE(Eventually([&] { return ProductQueue().size() == 2 && !AnonymousQueue().empty(); }));
    Quit(r);
    id = InstallationID();
    productQueued = ProductQueue();
    anonymousQueued = AnonymousQueue();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(kept.first);
  }
  // The second run took up what the first kept: the same installation ID, the queues with the
  // first run's events in them.
  void ExpectKept(Run& r) {
    ASSERT_TRUE(Eventually([&] { return r.usage->allowed() && r.product->snapshot().enabled; }));
    EXPECT_EQ(r.product->snapshot().installationID, id);
    EXPECT_EQ(InstallationID(), id);
    ASSERT_TRUE(Eventually([&] {
      const auto now = ProductQueue();
      return std::all_of(productQueued.begin(), productQueued.end(),
                         [&](const std::string& e) { return std::count(now.begin(), now.end(), e) == 1; });
    })) << json(ProductQueue()).dump();
    const auto anonymous = r.anonymous->snapshot();
    for (const auto& e : anonymousQueued) {
      EXPECT_EQ(std::count_if(anonymous.Queue.begin(), anonymous.Queue.end(),
                              [&](const auto& q) { return q.EventID == e; }),
                1)
          << e;
    }
    EXPECT_TRUE(anonymous.Milestones.count("app_first_launch"));
  }

  TempDir dir;
  testing::FakeProductApi api;
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>(dir.path());
  std::pair<bool, uint64_t> kept{false, 1};
  std::string id;
  std::vector<std::string> productQueued, anonymousQueued;
  base::FakeClock clock;  // the second run's gate loop: it wakes only when a test says
};

TEST_F(StartOrderTest, TheAccountsSyncBeforeTheGatesStartDeletesNothing) {
  GuestSharedBefore();
  Run r = Make(&clock);
  // The account service's restore ends before analytics and the gate have started.
  AccountChanges(r, 0);
  EXPECT_EQ(InstallationID(), id);
  EXPECT_EQ(ProductQueue(), productQueued);
  EXPECT_EQ(AnonymousQueue(), anonymousQueued);
  StartProducers(r);
  r.usage->start(base::Context::Background(), "");
  ASSERT_TRUE(clock.BlockUntilWaiters(1));  // the load and its sync are done, the loop sleeps
  ExpectKept(r);
  Quit(r);
}

TEST_F(StartOrderTest, TheAccountsSyncAfterTheGatesStartDeletesNothing) {
  GuestSharedBefore();
  Run r = Make(&clock);
  StartProducers(r);
  r.usage->start(base::Context::Background(), "");
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  AccountChanges(r, 1);
  ExpectKept(r);
  Quit(r);
}

// A signed-in account that shares, then a start at which the account service keeps the stored
// session without being able to check it: nobody's choice is known, the stores stay on disk
// through every sync, and the account's next snapshot takes them up.
TEST_F(StartOrderTest, AnOwnerNotKnownYetKeepsTheStoresForItsAnswer) {
  account->Restore("user-1");
  {
    Run r = Make();
    StartProducers(r);
    r.usage->start(base::Context::Background(), "");
    ASSERT_TRUE(Eventually([&] { return ProductQueue().size() == 2; }));
    Quit(r);
  }
  id = InstallationID();
  productQueued = ProductQueue();
  {
    std::lock_guard lk(account->mu);
    account->current = std::make_shared<const productAnalyticsAuthAuthority>(
        productAnalyticsAuthAuthority{true, false, "pending", ++account->generation});
  }
  Run r = Make(&clock);
  AccountChanges(r, 0);
  StartProducers(r);
  r.usage->start(base::Context::Background(), "");
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  AccountChanges(r, 1);
  clock.Advance(std::chrono::seconds(30));  // the loop's sync
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_FALSE(r.usage->allowed());
  EXPECT_EQ(InstallationID(), id);
  EXPECT_EQ(ProductQueue(), productQueued);

  account->SignIn("user-1");  // the account's session is checked after all
  ASSERT_TRUE(Eventually([&] { return r.usage->allowed() && r.product->snapshot().enabled; }));
  EXPECT_EQ(r.product->snapshot().installationID, id);
  Quit(r);
}

}  // namespace
}  // namespace ombrel::app
