#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/analytics/service.h"
#include "enabled_rig.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ombrel::testing::Eventually;

TEST(AnalyticsBuckets, LatencyBoundariesBelongToTheBucketOnTheirRightExceptAtTwoSeconds) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {-1ns, "unknown"},  {0ns, "lt_100ms"},  {99ms, "lt_100ms"}, {100ms, "100_249ms"}, {250ms, "250_499ms"},
      {999ms, "500_999ms"}, {1s, "1_2s"},     {2s, "1_2s"},       {2s + 1ns, "gt_2s"},
  };
  for (const auto& [d, bucket] : cases) EXPECT_EQ(analyticsLatencyBucket(d), bucket) << d.count();
  EXPECT_EQ(controlledAnalyticsErrorCategory(" Gateway_Unavailable "), "gateway_unavailable");
  EXPECT_EQ(controlledAnalyticsErrorCategory("the map was not found"), "");
}

using RecordersTest = EnabledAnalyticsTest;

TEST_F(RecordersTest, TheFirstFifthAndTenthSuccessfulActionsAreMilestones) {
  service->RecordAction("manual", 2s, false);  // not counted
  for (int i = 0; i < 11; ++i) service->RecordAction("manual", 120ms, true);
  const auto events = Sent(15);
  std::vector<std::string> milestones;
  for (const auto& e : events) {
    const std::string name = e["name"];
    if (name.ends_with("_executed")) milestones.push_back(name);
  }
  EXPECT_THAT(milestones, ElementsAre("first_action_executed", "five_actions_executed", "ten_actions_executed"));
  EXPECT_EQ(events[0]["name"], "action_execution_failed");
  EXPECT_EQ(events[0]["properties"]["latency_bucket"], "1_2s");
  EXPECT_EQ(events[1]["name"], "command_resolution_completed");
  EXPECT_EQ(events[2]["name"], "first_action_executed");  // after its action's event
  EXPECT_EQ(events[2]["properties"]["resolution_source"], "manual");
  EXPECT_EQ(events[2]["properties"]["latency_bucket"], "100_249ms");
  EXPECT_EQ(service->snapshot().state.SuccessfulActions, 11);
}

TEST_F(RecordersTest, OutcomesGiveTheirEventsWithControlledCategories) {
  service->RecordAction(" Quick_React ", 50ms, true);
  service->RecordCommandOutcome({.Lane = "remote_ai", .Outcome = "execution_failed", .ErrorCategory = "gateway_unavailable"});
  service->RecordCommandOutcome({.Lane = "nowhere", .Outcome = "resolution_failed", .ErrorCategory = "free text"});
  service->RecordCommandOutcome({.Lane = "manual", .Outcome = "executed", .StarterMatcherKind = "template", .ExecutionMs = 300});
  service->RecordCommandOutcome({.Lane = "manual", .Outcome = "executed", .StarterMatcherKind = "template"});
  const auto events = Sent(9);
  EXPECT_THAT(Names(events),
              ElementsAre("command_resolution_completed", "quick_react_used", "first_action_executed",
                          "command_resolution_completed", "action_execution_failed", "command_resolution_failed",
                          "command_resolution_completed", "client_starter", "command_resolution_completed"));
  EXPECT_FALSE(events[0]["properties"].contains("resolution_source"));  // quick react has none of its own
  EXPECT_EQ(events[3]["properties"]["resolution_source"], "ai");
  EXPECT_FALSE(events[3]["properties"].contains("error_category"));
  EXPECT_EQ(events[4]["properties"]["error_category"], "gateway_unavailable");
  EXPECT_FALSE(events[5]["properties"].contains("error_category"));
  EXPECT_FALSE(events[5]["properties"].contains("resolution_source"));
  EXPECT_EQ(events[5]["properties"]["latency_bucket"], "lt_100ms");
  EXPECT_EQ(events[6]["properties"]["latency_bucket"], "250_499ms");
  EXPECT_EQ(events[7]["properties"]["starter_detail"], "first_hit_template");
}

TEST_F(RecordersTest, CustomProfilesAndPerformanceMeasurements) {
  service->RecordProfileCreated("star-citizen");
  service->RecordProfileCreated("elite-dangerous");
  service->RecordProfileCreated("my-own-sim");
  for (auto d : {999ms, 2000ms, 5000ms}) ASSERT_FALSE(service->RecordPerformance("startup_ui_ready", d));
  const auto events = Sent(4);
  EXPECT_THAT(Names(events), ElementsAre("custom_profile_created", "client_performance_measured",
                                         "client_performance_measured", "client_performance_measured"));
  EXPECT_EQ(events[0]["properties"]["profile_type"], "custom");
  EXPECT_EQ(events[1]["properties"]["duration_ms"], 999);
  EXPECT_EQ(events[1]["properties"]["performance_bucket"], "lt_1s");
  EXPECT_EQ(events[2]["properties"]["performance_bucket"], "2_5s");
  EXPECT_EQ(events[3]["properties"]["performance_bucket"], "gt_5s");
  EXPECT_EQ(events[3]["properties"]["metric"], "startup_ui_ready");
}

TEST_F(RecordersTest, NothingIsRecordedWhileAnalyticsIsOff) {
  ASSERT_FALSE(service->ApplyEnabled(false));
  service->RecordAction("manual", 10ms, true);
  service->RecordCommandOutcome({.Lane = "manual", .Outcome = "executed"});
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(service->snapshot().queue.empty());
  EXPECT_TRUE(api.RequestsTo("/v1/analytics/events").empty());
}

}  // namespace
}  // namespace ombrel::app
