// At quit the shell's lifetime ends first, and the gate's own task stops sharing then, ahead of
// the rest of the shutdown. A batch the collector is answering at that moment still lands: what
// it accepted leaves the queue on disk, so the next start does not send it again.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <nlohmann/json.hpp>

#include "app/analytics/service.h"
#include "app/usagestatistics/gate_fakes.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using namespace gatefakes;
using ombrel::testing::Eventually;
using ombrel::testing::TempDir;

TEST(QuitSendTest, ABatchOnItsWayWhenTheGateStopsLands) {
  TempDir dir;
  testing::FakeProductApi api;
  auto account = std::make_shared<FakeAccount>(dir.path());
  ProductAnalyticsOptions p;
  p.dir = dir / "analytics";
  p.apiBaseURL = api.Url();
  ProductAnalyticsService product(std::move(p));
  std::atomic<bool> held{false};
  // The collector answers once sending has ended, or after 10 s.
  api.SetOverride([&](const httplib::Request& q, httplib::Response&) {
    if (q.path != "/v1/analytics/events") return false;
    held = true;
    (void)Eventually([&] { return product.snapshot().sendingEnded; });
    return false;
  });
  UsageStatisticsOptions g{account, &product, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  g.saveProductChoice = [](bool, uint64_t) {};
  UsageStatisticsService usage(std::move(g));
  product.Start(base::Context::Background(), false, 1, std::chrono::seconds(1));
  base::CancelableContext lifetime = base::WithCancel(base::Context::Background());
  usage.start(lifetime.ctx, "");
  ASSERT_TRUE(Eventually([&] { return usage.GetState().Ready; }));
  ASSERT_TRUE(usage.SetEnabled("guest", 0, true).Enabled);
  ASSERT_FALSE(product.Track("app_started", {{"result", std::string("success")}}));
  ASSERT_TRUE(Eventually([&] { return held.load(); }));
  const auto store = dir / "analytics" / "store.json";
  auto queued = [&] {
    std::set<std::string> ids;
    const auto s = nlohmann::json::parse(ombrel::testing::ReadFile(store), nullptr, false);
    if (s.is_object()) {
      for (const auto& e : s["queue"]) ids.insert(e["event_id"].get<std::string>());
    }
    return ids;
  };
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(store) && !queued().empty(); }));

  lifetime.cancel();
  ASSERT_TRUE(Eventually([&] { return usage.runningTaskCount() == 0; }));
  usage.shutdown();
  product.Shutdown(base::Context::Background());
  // What the collector took is off the queue; what came after it may wait for the next start.
  const auto left = queued();
  size_t taken = 0;
  for (const auto& r : api.RequestsTo("/v1/analytics/events")) {
    const auto batch = nlohmann::json::parse(r.body);
    for (const auto& e : batch["events"]) {
      ++taken;
      EXPECT_EQ(left.count(e["event_id"].get<std::string>()), 0u) << e.dump();
    }
  }
  EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace ombrel::app
