// Anonymous statistics across a restart, driven by the consent gate as the program drives them:
// started objected (held), then the owner's choice. What a guest who shares let them keep stays:
// the queue waiting for the collector and the once-only milestones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>

#include "app/anonymousstatistics/service.h"
#include "app/auth/fake_product_api.h"
#include "app/usagestatistics/gate_fakes.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using namespace gatefakes;
using nlohmann::json;
using ombrel::testing::Eventually;
using ombrel::testing::TempDir;

class AnonymousRestartTest : public ::testing::Test {
 protected:
  AnonymousRestartTest() {
    ServeStatisticalPolicy(api, [this] { return collectorUp ? 202 : 503; });
  }
  struct Run {
    std::unique_ptr<AnonymousStatisticsService> statistics;
    std::unique_ptr<UsageStatisticsService> usage;
  };
  Run Start(std::chrono::seconds later) {
    AnonymousStatisticsOptions o{.dir = dir / "anonymous-statistics", .apiBaseURL = api.Url(), .appVersion = "1.2.3",
                                 .http = nullptr, .now = [later] {
                                   return base::Time::FromTimePoint(std::chrono::system_clock::now()).Add(later);
                                 }};
    Run r{std::make_unique<AnonymousStatisticsService>(std::move(o)), nullptr};
    r.usage = std::make_unique<UsageStatisticsService>(
        UsageStatisticsOptions{account, nullptr, r.statistics.get(), nullptr, nullptr, nullptr, nullptr, nullptr});
    r.statistics->Start(base::Context::Background(), "objected", 1);
    r.usage->start(base::Context::Background(), "");
    return r;
  }
  static void Quit(Run& r) {
    r.usage->shutdown();
    (void)r.statistics->Shutdown(base::Context::Background());
    r.usage.reset();
    r.statistics.reset();
  }
  TempDir dir;
  testing::FakeProductApi api;
  std::atomic<bool> collectorUp{false};
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>(dir.path());
};

TEST_F(AnonymousRestartTest, AGuestsQueueAndMilestonesSurviveARestart) {
  auto first = Start(std::chrono::seconds(0));
  ASSERT_TRUE(Eventually([&] { return first.usage->GetState().Ready; }));
  ASSERT_TRUE(first.usage->SetEnabled("guest", 0, true).Enabled);
  first.statistics->RecordMilestone("guest_mode_selected", {{"result", std::string("success")}});
  // Queued and stored, the collector down.
  std::vector<std::string> queued;
  ASSERT_TRUE(Eventually([&] {
    queued.clear();
    for (const auto& e : first.statistics->snapshot().Queue) queued.push_back(e.EventID);
    return queued.size() == 2 && !api.RequestsTo("/v1/analytics/events").empty();
  }));
  Quit(first);
  const size_t failedBatches = api.RequestsTo("/v1/analytics/events").size();

  collectorUp = true;
  auto second = Start(std::chrono::seconds(60));
  ASSERT_TRUE(Eventually([&] {
    size_t sent = 0;
    const auto batches = api.RequestsTo("/v1/analytics/events");
    for (size_t i = failedBatches; i < batches.size(); ++i) sent += json::parse(batches[i].body)["events"].size();
    return sent >= 2;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::map<std::string, int> copies;
  std::vector<std::string> names;
  const auto batches = api.RequestsTo("/v1/analytics/events");
  for (size_t i = failedBatches; i < batches.size(); ++i) {
    const json batch = json::parse(batches[i].body);
    for (const auto& e : batch["events"]) {
      ++copies[e["event_id"]];
      names.push_back(e["name"]);
    }
  }
  for (const auto& id : queued) EXPECT_EQ(copies[id], 1) << id;
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "app_first_launch"), 1);
  EXPECT_TRUE(second.statistics->snapshot().Milestones.count("app_first_launch"));
  Quit(second);
}

}  // namespace
}  // namespace ombrel::app
