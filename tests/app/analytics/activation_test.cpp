#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "app/analytics/service.h"
#include "app/auth/fake_product_api.h"
#include "configfile/atomic_write.h"
#include "enabled_rig.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ombrel::testing::Eventually;

// A store file that can be made to fail; built before the service that writes through it.
struct FailingStore {
  base::Error Write(const std::filesystem::path& p, std::string_view bytes) {
    if (p.filename() == "store.json" && failStore) {
      const bool milestone = bytes.find("first_voice_detected") != std::string_view::npos;
      if (milestone) ++failedMilestoneWrites;
      // Only inside a milestone's write: the service's own snapshot writes fail here too.
      if (milestone && duringFailedWrite) {
        auto fn = std::exchange(duringFailedWrite, nullptr);
        fn();
      }
      return base::Error::New("disk full");
    }
    return configfile::WriteAtomic(p, bytes);
  }
  AnalyticsFileOps Ops() {
    AnalyticsFileOps ops;
    ops.write = [this](const std::filesystem::path& p, std::string_view bytes) { return Write(p, bytes); };
    return ops;
  }

  std::atomic<bool> failStore{false};
  std::atomic<int> failedMilestoneWrites{0};
  std::function<void()> duringFailedWrite;
};

class MilestonesTest : protected FailingStore, public EnabledAnalyticsTest {
 protected:
  MilestonesTest() : EnabledAnalyticsTest(Ops()) {}
};

TEST_F(MilestonesTest, ACommandMilestoneBringsTheVoiceMilestoneFirstAndBothAreRecordedOnce) {
  service->RecordFirstCommandResolved();
  ASSERT_TRUE(Eventually([&] { return service->snapshot().state.FirstCommandResolved; }));
  service->RecordFirstVoiceDetected();
  service->RecordFirstCommandResolved();
  ASSERT_FALSE(service->RecordPerformance("startup_ui_ready", 10ms));  // a marker after them
  auto events = Sent(3);
  std::this_thread::sleep_for(50ms);
  events = Sent(3);
  ASSERT_EQ(events.size(), 3u);
  std::erase_if(events, [](const nlohmann::json& e) { return e["name"] == "client_performance_measured"; });
  ASSERT_THAT(Names(events), ElementsAre("first_voice_detected", "first_command_resolved"));
  EXPECT_EQ(events[1]["properties"]["sequence_number"].get<int>(), events[0]["properties"]["sequence_number"].get<int>() + 1);
  EXPECT_EQ(events[0]["properties"]["app_version"], "1.2.3");
  // Counted as recorded only once on disk.
  const std::string stored = *AnalyticsFileOps{}.Read(dir / "analytics" / "store.json");
  EXPECT_NE(stored.find(R"("firstCommandResolved":true)"), std::string::npos) << stored;
}

TEST_F(MilestonesTest, AFailedStoreWriteIsUndoneTriedThreeTimesAndTriedAgainAtTheNextCall) {
  failStore = true;
  // Another recording lands while the first milestone write is on its way to the disk.
  duringFailedWrite = [this] {
    (void)service->RecordPerformance("startup_ui_ready", 10ms);
    EXPECT_TRUE(Eventually([&] { return service->snapshot().state.SequenceNumber == 2; }));
  };
  service->RecordFirstVoiceDetected();
  ASSERT_TRUE(Eventually([&] { return failedMilestoneWrites.load() == 3; }));
  ASSERT_TRUE(Eventually([&] { return Names(Sent(1)) == std::vector<std::string>{"client_performance_measured"}; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(failedMilestoneWrites.load(), 3);
  const auto s = service->snapshot();
  EXPECT_FALSE(s.state.FirstVoiceDetected);
  for (const auto& e : s.queue) EXPECT_NE(e.Name, "first_voice_detected");
  // The undone milestone's number was taken by the event recorded meanwhile: a gap, never a reuse.
  EXPECT_EQ(s.state.SequenceNumber, 2);

  failStore = false;
  service->RecordFirstVoiceDetected();
  const auto events = Sent(2);
  EXPECT_THAT(Names(events), ElementsAre("client_performance_measured", "first_voice_detected"));
  EXPECT_EQ(events[1]["properties"]["sequence_number"], 3);
}

TEST_F(MilestonesTest, ARemovedStoreRecordsTheMilestoneAgain) {
  service->RecordFirstVoiceDetected();
  ASSERT_EQ(Sent(1).size(), 1u);
  ASSERT_FALSE(service->ApplyEnabled(false));
  ASSERT_FALSE(service->ApplyEnabled(true));
  ASSERT_TRUE(Eventually([&] { return service->snapshot().enabled; }));
  EXPECT_FALSE(service->snapshot().state.FirstVoiceDetected);
  service->RecordFirstVoiceDetected();
  ASSERT_TRUE(Eventually([&] { return service->snapshot().state.FirstVoiceDetected; }));
  EXPECT_THAT(Names(Sent(2)), ElementsAre("first_voice_detected", "first_voice_detected"));
}

TEST_F(MilestonesTest, StarterRecordersGiveTheirDetailsAndOnceOnlyEventsStayOnce) {
  service->RecordStarterGenerationRequested(0);
  service->RecordStarterGenerationRequested(121);
  service->RecordStarterGenerationCompleted(" Successful ", 3, 21, true, 300ms);
  service->RecordStarterGenerationCompleted("timeout", 0, 0, false, 3s);
  service->RecordStarterValidationRejected(0);
  service->RecordStarterValidationRejected(6);
  service->RecordStarterPromotion("sideways");  // not a kind: ignored, and uses up nothing
  service->RecordStarterPromotion("exact");
  ASSERT_TRUE(Eventually([&] { return service->snapshot().state.StarterPromotionSeen; }));
  service->RecordStarterPromotion("template");
  service->RecordStarterGuideDisplayed();
  ASSERT_TRUE(Eventually([&] { return service->snapshot().state.StarterGuideDisplayed; }));
  service->RecordStarterGuideDisplayed();
  service->RecordStarterCacheLifecycle("purged");
  service->RecordStarterCacheLifecycle("disabled");
  ASSERT_TRUE(Eventually([&] { return service->snapshot().state.StarterLifecycleSeen.size() == 2; }));
  service->RecordStarterCacheLifecycle("purged");
  service->RecordStarterCacheLifecycle("renamed");
  ASSERT_FALSE(service->RecordPerformance("startup_ui_ready", 10ms));  // a marker after them
  const auto events = Sent(16);
  std::vector<std::string> details;
  for (const auto& e : events) {
    if (e["name"] == "client_starter") details.push_back(e["properties"]["starter_detail"]);
  }
  EXPECT_THAT(details, ElementsAre("requested", "eligible_0", "requested", "eligible_121_plus", "completed",
                                   "accepted_1_5", "rejected_21_plus", "completed", "accepted_0", "rejected_0",
                                   "rejected_6_10", "promoted_exact", "guide_displayed", "purged", "disabled"));
  EXPECT_EQ(events[4]["properties"]["result"], "success");
  EXPECT_EQ(events[4]["properties"]["latency_bucket"], "250_499ms");
  EXPECT_EQ(events[7]["properties"]["result"], "failure");
  EXPECT_EQ(events.back()["name"], "client_performance_measured");
}

TEST(StarterOnceOnly, AStarterEventWhileStillInitialisingIsNotRecordedAndItsFlagStaysClear) {
  ombrel::testing::TempDir dir;
  testing::FakeProductApi api;
  std::atomic<bool> release{false};
  ProductAnalyticsOptions o;
  o.dir = dir / "analytics";
  o.apiBaseURL = api.Url();
  // The store's load holds up the initialisation.
  o.files.read = [&](const std::filesystem::path& p) -> base::Result<std::string> {
    while (!release) std::this_thread::sleep_for(1ms);
    return AnalyticsFileOps{}.Read(p);
  };
  ProductAnalyticsService service(std::move(o));
  service.Start(base::Context::Background(), true, 1, 1s);
  service.RecordStarterGuideDisplayed();
  std::this_thread::sleep_for(50ms);
  release = true;
  ASSERT_TRUE(Eventually([&] { return service.snapshot().enabled; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(service.snapshot().state.StarterGuideDisplayed);
  for (const auto& e : service.snapshot().queue) EXPECT_NE(e.Name, "client_starter");
  service.Shutdown(base::Context::Background());
}

}  // namespace
}  // namespace ombrel::app
