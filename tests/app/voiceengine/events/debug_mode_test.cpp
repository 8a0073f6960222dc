// Debug mode: the ring of the latest events, batched delivery to the UI, the switch and its
// change event, and the timeline operations with the export document.
#include "app/voiceengine/events/debug_mode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "base/text/version.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vetest::FakeShell;

DebugEvent Numbered(int i) {
  DebugEvent e;
  e.EventType = "step";
  e.Label = std::to_string(i);
  return e;
}

TEST(DebugTelemetryTest, TheRingDropsTheOldestPastItsCapacity) {
  DebugTelemetryService t;
  t.SetEnabled(true);
  for (int i = 0; i < 5003; ++i) t.Emit(Numbered(i));
  const auto events = t.GetEvents({});
  ASSERT_EQ(events.size(), 5000u);
  EXPECT_EQ(events.front().Label, "3");
  EXPECT_EQ(events.back().Label, "5002");
  t.Clear();
  EXPECT_TRUE(t.GetEvents({}).empty());
  t.Emit(Numbered(1));
  EXPECT_EQ(t.GetEvents({}).size(), 1u);
}

TEST(DebugTelemetryTest, ASmallRingKeepsTheNewestInOrderAndEmptyExportsNull) {
  DebugTelemetryService t(3);
  t.SetEnabled(true);
  EXPECT_EQ(*t.ExportJSON(), "null");
  for (const char* label : {"A", "B", "C", "D"}) {
    DebugEvent e;
    e.EventType = "step";
    e.Label = label;
    t.Emit(std::move(e));
  }
  std::vector<std::string> labels;
  for (const auto& e : t.GetEvents({})) labels.push_back(e.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"B", "C", "D"}));
  const auto doc = nlohmann::json::parse(*t.ExportJSON());
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[0]["label"], "B");
}

TEST(DebugTelemetryTest, DisabledDropsAndCyclesNumberTheirEvents) {
  DebugTelemetryService t;
  t.Emit(Numbered(0));
  EXPECT_TRUE(t.GetEvents({}).empty());
  t.SetEnabled(true);
  const std::string cycle = t.StartCycle();
  EXPECT_FALSE(cycle.empty());
  EXPECT_EQ(cycle.find_first_not_of("0123456789"), std::string::npos);
  t.EmitSimple("stt_done", {{"text", "hello"}});
  t.EndCycle();
  t.EndCycle();  // no open cycle: nothing
  t.Emit(Numbered(1));
  const auto events = t.GetEvents({});
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].EventType, "Command Cycle Started");
  EXPECT_EQ(events[0].Label, "Cycle Start");
  EXPECT_EQ(events[0].Source, "System");
  EXPECT_EQ(events[0].DurationMs, 0);
  EXPECT_EQ(events[1].Source, "Pipeline");
  EXPECT_EQ(events[1].CycleID, cycle);
  EXPECT_EQ(events[1].Label, "stt_done");
  EXPECT_EQ((*events[1].Metadata)["text"], "hello");
  EXPECT_EQ(events[2].EventType, "Command Cycle Completed");
  EXPECT_EQ(events[2].Label, "Cycle End");
  EXPECT_EQ(events[3].CycleID, "");
}

TEST(DebugTelemetryTest, BatchesOfAtMostTen) {
  std::mutex mu;
  std::vector<size_t> sizes;
  size_t total = 0;
  {
    DebugTelemetryService t;
    t.SetEventCallback([&](const std::vector<DebugEvent>& batch) {
      std::lock_guard lk(mu);
      sizes.push_back(batch.size());
      total += batch.size();
    });
    t.SetEnabled(true);
    for (int i = 0; i < 25; ++i) t.Emit(Numbered(i));
    t.Flush();
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(total, 25u);
    }
    t.Emit(Numbered(99));
    // Delivered within the interval without a flush.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lk(mu);
        if (total == 26) break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(total, 26u);
  for (size_t s : sizes) EXPECT_LE(s, 10u);
}

// The delivery task must not poll: idle before debug mode, after its events are delivered,
// and once debug mode is off again, it sleeps.
TEST(DebugTelemetryTest, TheDeliveryTaskSleepsWhileNothingWaits) {
  DebugTelemetryService t;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(t.DeliveryWakeups(), 0u) << "woke with debug mode never on";
  t.SetEnabled(true);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(t.DeliveryWakeups(), 0u) << "woke with debug mode on and nothing emitted";
  t.Emit(Numbered(1));
  t.Flush();
  const size_t afterDelivery = t.DeliveryWakeups();
  EXPECT_GE(afterDelivery, 1u);
  EXPECT_LE(afterDelivery, 2u);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(t.DeliveryWakeups(), afterDelivery) << "kept waking after delivering";
  t.SetEnabled(false);
  t.Emit(Numbered(2));  // dropped: nothing to deliver
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(t.DeliveryWakeups(), afterDelivery) << "woke with debug mode off";
}

class DebugModeTest : public ::testing::Test {
 protected:
  void SetUp() override { VoiceEngineServiceTestPeer::resources(svc_).shell.Attach(&shell_); }
  FakeShell shell_;
  VoiceEngineService svc_;
};

TEST_F(DebugModeTest, TheSwitchAndItsChangeEvent) {
  EXPECT_FALSE(svc_.IsDebugModeEnabled());
  svc_.SetDebugMode(false);  // the first call makes the timeline, disabled, with no event
  ASSERT_TRUE(VoiceEngineServiceTestPeer::debugTimeline(svc_).telemetry);
  EXPECT_FALSE(svc_.IsDebugModeEnabled());
  EXPECT_TRUE(shell_.Names().empty());
  svc_.SetDebugMode(true);
  svc_.SetDebugMode(true);
  EXPECT_TRUE(svc_.IsDebugModeEnabled());
  EXPECT_EQ(shell_.Payloads("ombrel:debug-mode-changed"), (std::vector<json>{json{{"enabled", true}}}));
}

TEST_F(DebugModeTest, BatchesReachTheUIAsOneEventEach) {
  svc_.SetDebugMode(true);
  svc_.emitEvent("vision:cycle_start", nullptr);
  svc_.emitEvent("vision:cycle_complete", json{{"n", "1"}});
  VoiceEngineServiceTestPeer::debugTimeline(svc_).telemetry->Flush();
  auto sent = shell_.Payloads("ombrel:debug-telemetry");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["eventType"], "vision:cycle_start");
  EXPECT_EQ(sent[0]["source"], "vision");
  EXPECT_FALSE(sent[0].contains("metadata"));
  EXPECT_EQ(sent[1]["metadata"], (json{{"n", "1"}}));
  EXPECT_TRUE(sent[1]["timestamp"].get<std::string>().find('T') != std::string::npos);
}

TEST_F(DebugModeTest, TheTimelineOperations) {
  EXPECT_TRUE(svc_.GetDebugEvents(0).empty());
  EXPECT_FALSE(svc_.ClearDebugEvents());
  svc_.SetDebugMode(true);
  svc_.emitEvent("vision:cycle_start", nullptr);
  const auto stored = svc_.GetDebugEvents(0);
  ASSERT_EQ(stored.size(), 1u);
  const int64_t newest =
      std::chrono::duration_cast<std::chrono::milliseconds>(stored[0].Timestamp.time_since_epoch()).count();
  EXPECT_EQ(svc_.GetDebugEvents(newest - 1).size(), 1u);
  EXPECT_TRUE(svc_.GetDebugEvents(newest + 1).empty());
  // Switching off keeps what is stored.
  svc_.SetDebugMode(false);
  EXPECT_EQ(svc_.GetDebugEvents(0).size(), 1u);
  ASSERT_FALSE(svc_.ClearDebugEvents());
  EXPECT_TRUE(svc_.GetDebugEvents(0).empty());
}

TEST_F(DebugModeTest, TheExportDocument) {
  auto text = svc_.ExportDebugEvents();
  ASSERT_TRUE(text);
  auto doc = json::parse(*text);
  // The parsed document sorts its keys; the text keeps the order written.
  EXPECT_LT(text->find("\"exportedAt\""), text->find("\"appVersion\""));
  EXPECT_LT(text->find("\"appVersion\""), text->find("\"gamePacks\""));
  EXPECT_LT(text->find("\"gamePacks\""), text->find("\"events\""));
  EXPECT_NE(text->find("\"events\":[]"), std::string::npos);
  EXPECT_EQ(doc["appVersion"], std::string(base::VersionText()));
  EXPECT_EQ(doc["gamePacks"],
            (json{{"publisher", "ombrel"}, {"schemaVersion", 0}, {"source", "none"}, {"updateOutcome", "not_checked"}}));
  EXPECT_FALSE(doc.contains("fillerQualification"));
  EXPECT_TRUE(doc["exportedAt"].get<std::string>().ends_with("Z"));

  svc_.SetDebugMode(true);
  svc_.emitEvent("vision:cycle_error", "boom");
  doc = json::parse(*svc_.ExportDebugEvents());
  ASSERT_EQ(doc["events"].size(), 1u);
  EXPECT_EQ(doc["events"][0]["metadata"], (json{{"value", "boom"}}));
}

// A pipeline given the adapter reports through the timeline while debug mode is on.
TEST_F(DebugModeTest, ThePipelineGetsTheAdapter) {
  auto telemetry = std::make_shared<DebugTelemetryService>();
  debugTelemetryAdapter adapter(telemetry);
  EXPECT_FALSE(adapter.IsEnabled());
  adapter.Emit("dropped", std::nullopt);
  telemetry->SetEnabled(true);
  EXPECT_TRUE(adapter.IsEnabled());
  const std::string cycle = adapter.StartCycle();
  adapter.Emit("vad_speech_start", engine::TelemetryMetadata{{"level", "0.4"}});
  adapter.EndCycle();
  const auto events = telemetry->GetEvents({});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].EventType, "vad_speech_start");
  EXPECT_EQ(events[1].CycleID, cycle);

  std::shared_ptr<engine::Pipeline> p =
      engine::NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc_).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(svc_, p);
  }
  svc_.SetDebugMode(true);  // wires the running pipeline; nothing to observe but no failure
  EXPECT_TRUE(svc_.IsDebugModeEnabled());
}

}  // namespace
}  // namespace ombrel::app
