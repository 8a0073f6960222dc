// The engine event funnel: which events are consumed, which also reach the tray, the working
// overlay, analytics and the debug timeline, and which continue to the UI.
#include "app/voiceengine/events/event_funnel.h"
#include "app/analytics/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_harness.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vetest::FakeShell;
using vetest::MilestoneLog;

class FakeAnalytics final : public engineProductAnalytics {
 public:
  void RecordStarterPromotion(const std::string& kind) override { calls.push_back("promotion:" + kind); }
  void RecordFirstVoiceDetected() override { calls.push_back("first-voice"); }
  void RecordFirstCommandResolved() override { calls.push_back("first-command"); }
  void Track(const std::string& event, const json& properties) override { tracked.emplace_back(event, properties); }
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, json>> tracked;
};

class EventFunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceEngineServiceTestPeer::resources(svc_).shell.Attach(&shell_);
    svc_.setProductAnalytics(analytics_);
    svc_.setAnonymousStatistics(milestones_.Recorder());
    svc_.setAcquisition([this](const std::string& m) {
      std::lock_guard lk(mu_);
      attribution_.push_back(m);
    });
    svc_.setEngineStateObserver([this](const std::string& s) { tray_.push_back(s); });
    svc_.setResolveActivityObserver([this](bool active) { overlay_.push_back(active); });
  }
  void Settle() { svc_.waitForTasks(); }

  FakeShell shell_;
  std::shared_ptr<FakeAnalytics> analytics_ = std::make_shared<FakeAnalytics>();
  MilestoneLog milestones_;
  std::mutex mu_;
  std::vector<std::string> attribution_;
  std::vector<std::string> tray_;
  std::vector<bool> overlay_;
  VoiceEngineService svc_;  // last: its tasks end before what they record into
};

TEST_F(EventFunnelTest, RoutingTable) {
  struct Case {
    const char* name;
    json payload;
    bool reachesUI;
    std::vector<std::string> analytics;
    std::vector<std::string> tray;
    std::vector<bool> overlay;
  } cases[] = {
      {"ombrel:starter-promoted", "exact", false, {"promotion:exact"}, {}, {}},
      {"ombrel:starter-promoted", 3, false, {}, {}, {}},
      {"ombrel:first-voice-detected", nullptr, false, {"first-voice"}, {}, {}},
      {"ombrel:first-command-resolved", nullptr, false, {"first-command"}, {}, {}},
      {"ombrel:engine-state", json{{"state", "listening"}, {"audioLevel", 0}}, true, {}, {"listening"}, {}},
      {"ombrel:engine-state", "listening", true, {}, {}, {}},
      {"ombrel:engine-state", json{{"state", "dancing"}}, true, {}, {}, {}},
      {"ombrel:resolve-activity", true, true, {}, {}, {true}},
      {"ombrel:resolve-activity", "true", true, {}, {}, {}},
      {"ombrel:audio-level", 0.5, true, {}, {}, {}},
      // Names are compared whole and case-sensitively.
      {"ombrel:first-voice-detected ", nullptr, true, {}, {}, {}},
      {"OMBREL:first-voice-detected", nullptr, true, {}, {}, {}},
  };
  for (const Case& c : cases) {
    shell_.events.clear();
    analytics_->calls.clear();
    tray_.clear();
    overlay_.clear();
    svc_.emitEvent(c.name, c.payload);
    EXPECT_EQ(shell_.Names().size(), c.reachesUI ? 1u : 0u) << c.name << " " << c.payload;
    if (c.reachesUI && !shell_.events.empty()) {
      EXPECT_EQ(shell_.events[0].second, c.payload) << c.name;
    }
    EXPECT_EQ(analytics_->calls, c.analytics) << c.name << " " << c.payload;
    EXPECT_EQ(tray_, c.tray) << c.name << " " << c.payload;
    EXPECT_EQ(overlay_, c.overlay) << c.name << " " << c.payload;
  }
  Settle();
  // Each milestone is recorded by a task of its own: in either order.
  EXPECT_THAT(attribution_, ::testing::UnorderedElementsAre("first_voice_command_attempted", "first_command_resolved"));
}

TEST_F(EventFunnelTest, ConsumedEventsNeverReachTheUIEvenUnwired) {
  VoiceEngineService bare;
  FakeShell shell;
  VoiceEngineServiceTestPeer::resources(bare).shell.Attach(&shell);
  for (const char* name : {"ombrel:first-voice-detected", "ombrel:first-command-resolved", "ombrel:starter-promoted"}) {
    bare.emitEvent(name, nullptr);
  }
  EXPECT_TRUE(shell.Names().empty());
}

TEST_F(EventFunnelTest, SignInRequiredIsTwoMilestonesAndStillShown) {
  svc_.emitEvent("ombrel:natural-command-sign-in-required", json{{"reason", "manual_action_not_found"}});
  Settle();
  EXPECT_EQ(milestones_.Names(),
            (std::vector<std::string>{"natural_command_attempted", "natural_command_unavailable_guest"}));
  for (const auto& e : milestones_.entries) EXPECT_EQ(e.second.at("result"), "failure");
  EXPECT_EQ(shell_.Names(), (std::vector<std::string>{"ombrel:natural-command-sign-in-required"}));
}

TEST_F(EventFunnelTest, BeforeStartUpNothingReachesTheUIButTheOtherBranchesRun) {
  VoiceEngineServiceTestPeer::resources(svc_).shell.Attach(nullptr);
  std::vector<std::string> hooked;
  VoiceEngineServiceTestPeer::wiring(svc_).eventEmitter = [&](const std::string& name, const json&) { hooked.push_back(name); };
  svc_.emitEvent("ombrel:engine-state", json{{"state", "idle"}});
  svc_.emitEvent("ombrel:resolve-activity", false);
  EXPECT_TRUE(shell_.Names().empty());
  EXPECT_EQ(tray_, (std::vector<std::string>{"idle"}));
  EXPECT_EQ(overlay_, (std::vector<bool>{false}));
  EXPECT_EQ(hooked, (std::vector<std::string>{"ombrel:engine-state", "ombrel:resolve-activity"}));
}

TEST_F(EventFunnelTest, TheOverlayAlsoShowsGatewayTestResolves) {
  auto end =
      VoiceEngineServiceTestPeer::resolveActivity(svc_).beginGatewayTestResolveActivity(base::Context::Background());
  svc_.emitEvent("ombrel:resolve-activity", false);
  end();
  EXPECT_EQ(overlay_, (std::vector<bool>{true, true, false}));
}

TEST_F(EventFunnelTest, VisionEventsAreCopiedIntoTheDebugTimeline) {
  svc_.SetDebugMode(true);
  svc_.emitEvent("vision:cycle_start", nullptr);
  svc_.emitEvent("vision:cycle_complete", json{{"watcherId", "w1"}, {"count", "3"}});
  svc_.emitEvent("vision:cycle_error", "timeout");
  svc_.emitEvent("ombrel:audio-level", 0.1);
  const std::vector<DebugEvent> events = svc_.GetDebugEvents(0);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].EventType, "vision:cycle_start");
  EXPECT_EQ(events[0].Label, "vision:cycle_start");
  EXPECT_EQ(events[0].Source, "vision");
  EXPECT_FALSE(events[0].Metadata);
  EXPECT_EQ(*events[1].Metadata, (json{{"watcherId", "w1"}, {"count", "3"}}));
  EXPECT_TRUE((*events[1].Metadata)["count"].is_string());
  EXPECT_EQ(*events[2].Metadata, (json{{"value", "timeout"}}));
  // Switched off, the timeline drops them.
  svc_.SetDebugMode(false);
  svc_.emitEvent("vision:cycle_start", nullptr);
  EXPECT_EQ(svc_.GetDebugEvents(0).size(), 3u);
}

TEST_F(EventFunnelTest, WatcherTriggeredTracksItsFeature) {
  struct Case {
    json payload;
    const char* feature;
  } cases[] = {
      {json{{"detectorKind", "advanced"}}, "watcher_advanced"},
      {json{{"detectorKind", "basic_ocr"}}, "watcher_basic_ocr"},
      {json{{"detectorKind", "basic_area_change"}}, "watcher_basic_area_change"},
      {json{{"detectorKind", "other"}}, "watcher_unknown"},
      {json{{"detectorKind", 4}}, "watcher_unknown"},
      {json::object(), "watcher_unknown"},
      {"advanced", "watcher_unknown"},
  };
  for (const Case& c : cases) {
    analytics_->tracked.clear();
    svc_.emitEvent("ombrel:watcher-triggered", c.payload);
    ASSERT_EQ(analytics_->tracked.size(), 1u);
    EXPECT_EQ(analytics_->tracked[0].first, "watcher_notification_generated");
    EXPECT_EQ(analytics_->tracked[0].second, (json{{"feature", c.feature}, {"result", "success"}})) << c.payload;
  }
}

TEST(LatencyBucketTest, Boundaries) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* bucket;
  } cases[] = {
      {-1ns, "unknown"},          {0ns, "lt_100ms"},        {100ms - 1ns, "lt_100ms"}, {100ms, "100_249ms"},
      {250ms, "250_499ms"},       {500ms, "500_999ms"},     {999ms, "500_999ms"},      {1s, "1_2s"},
      {2s, "1_2s"},               {2s + 1ns, "gt_2s"},
  };
  for (const Case& c : cases) EXPECT_EQ(analyticsLatencyBucket(c.d), c.bucket) << c.d.count();
}

TEST_F(EventFunnelTest, FocusCaptureReportsBecomeAnalyticsEvents) {
  svc_.recordSniperTelemetry("focus_started", 0ns);
  svc_.recordSniperTelemetry("vision_failed", 2s);
  svc_.recordSniperTelemetry("vision_completed", 2s + 1ns);
  svc_.recordSniperTelemetry("focus_completed", 100ms);
  svc_.recordSniperTelemetry("something_else", 1s);
  ASSERT_EQ(analytics_->tracked.size(), 4u);
  EXPECT_EQ(analytics_->tracked[0].first, "focus_capture_started");
  EXPECT_EQ(analytics_->tracked[0].second, (json{{"feature", "focus_capture"}}));
  EXPECT_EQ(analytics_->tracked[1].first, "vision_help_failed");
  EXPECT_EQ(analytics_->tracked[1].second, (json{{"feature", "vision_help"},
                                                 {"result", "failure"},
                                                 {"latency_bucket", "1_2s"},
                                                 {"error_category", "analysis_failed"}}));
  EXPECT_EQ(analytics_->tracked[2].second["latency_bucket"], "gt_2s");
  EXPECT_EQ(analytics_->tracked[3].first, "focus_capture_completed");
  EXPECT_EQ(analytics_->tracked[3].second["latency_bucket"], "100_249ms");
}

}  // namespace
}  // namespace ombrel::app
