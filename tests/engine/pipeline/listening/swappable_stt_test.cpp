#include "engine/pipeline/listening/swappable_stt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engine/fakes/call_log.h"
#include "engine/fakes/fake_components.h"

namespace ombrel::engine {
namespace {

using testing::CallLog;
using ::testing::ElementsAre;
using testing::FakeDiagnosticSTT;
using testing::FakeSTT;
using ::testing::IsEmpty;

class SwappableSTTTest : public ::testing::Test {
 protected:
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakeSTT> first = std::make_shared<FakeSTT>(log, "first");
  std::shared_ptr<FakeSTT> second = std::make_shared<FakeSTT>(log, "second");
};

TEST_F(SwappableSTTTest, WithoutEngineStartFailsAndCallsAreHarmless) {
  SwappableSTT stt(nullptr);
  EXPECT_EQ(stt.Start().Message(), "STT not initialized");
  stt.FeedSamples(std::vector<int16_t>{1, 2});
  EXPECT_EQ(stt.GetPartialResult(), "");
  EXPECT_EQ(stt.GetFinalResult().Text, "");
  EXPECT_EQ(stt.GetFinalResult().Confidence, 0.0f);
  EXPECT_TRUE(stt.Stop().ok());
  EXPECT_TRUE(stt.Close().ok());
}

TEST_F(SwappableSTTTest, StartAndStopReachTheEngineOnce) {
  SwappableSTT stt(first);
  ASSERT_TRUE(stt.Start().ok());
  ASSERT_TRUE(stt.Start().ok());  // already running: not started twice
  ASSERT_TRUE(stt.Stop().ok());
  ASSERT_TRUE(stt.Stop().ok());
  EXPECT_THAT(log->Calls(), ElementsAre("start first", "stop first"));
}

TEST_F(SwappableSTTTest, FailedStopStaysRunning) {
  SwappableSTT stt(first);
  ASSERT_TRUE(stt.Start().ok());
  first->FailNext("stop", base::Error::New("busy"));
  EXPECT_EQ(stt.Stop().Message(), "busy");
  // Still running, so a second stop reaches the engine again.
  EXPECT_TRUE(stt.Stop().ok());
  EXPECT_EQ(log->Count("stop first"), 2);
}

TEST_F(SwappableSTTTest, SwapWhileRunningStartsReplacementAndRetiresThePrevious) {
  SwappableSTT stt(first);
  ASSERT_TRUE(stt.Start().ok());
  ASSERT_TRUE(stt.Swap(second).ok());
  EXPECT_EQ(stt.GetPartialResult(), "second partial");
  stt.FeedSamples(std::vector<int16_t>(10));
  EXPECT_EQ(second->fed(), 10);
  EXPECT_EQ(first->fed(), 0);

  ASSERT_TRUE(stt.Close().ok());
  // The cleanup stopped and closed the previous engine; Close waited for it.
  EXPECT_TRUE(first->closed());
  EXPECT_TRUE(second->closed());
  EXPECT_THAT(log->With("stop first"), ElementsAre("stop first"));
  auto calls = log->Calls();
  EXPECT_EQ(calls.front(), "start first");
  EXPECT_EQ(calls[1], "start second");
}

TEST_F(SwappableSTTTest, SwapWhileStoppedDefersStartToTheNextStart) {
  SwappableSTT stt(first);
  ASSERT_TRUE(stt.Swap(second).ok());
  EXPECT_THAT(log->With("start"), IsEmpty());
  ASSERT_TRUE(stt.Start().ok());
  EXPECT_THAT(log->With("start"), ElementsAre("start second"));
  ASSERT_TRUE(stt.Close().ok());
  // Never started, so never stopped: only closed.
  EXPECT_THAT(log->With("stop first"), IsEmpty());
  EXPECT_TRUE(first->closed());
}

TEST_F(SwappableSTTTest, RefusedSwapsCloseTheReplacementAndKeepTheEngine) {
  {
    SwappableSTT stt(first);
    EXPECT_EQ(stt.Swap(nullptr).Message(), "replacement STT not initialized");

    ASSERT_TRUE(stt.Start().ok());
    second->FailNext("start", base::Error::New("model missing"));
    EXPECT_EQ(stt.Swap(second).Message(), "model missing");
    EXPECT_TRUE(second->closed());
    EXPECT_FALSE(first->closed());
    EXPECT_EQ(stt.GetPartialResult(), "first partial");
    ASSERT_TRUE(stt.Close().ok());
  }
  {
    auto third = std::make_shared<FakeSTT>(log, "third");
    SwappableSTT stt(std::make_shared<FakeSTT>(log, "fourth"));
    ASSERT_TRUE(stt.Close().ok());
    EXPECT_EQ(stt.Swap(third).Message(), "STT switcher is closed");
    EXPECT_TRUE(third->closed());
  }
}

// An engine whose Close waits until the test lets it go.
class SlowClosingSTT final : public FakeSTT {
 public:
  using FakeSTT::FakeSTT;
  base::Error Close() override {
    entered.set_value();
    release.get_future().wait();
    return FakeSTT::Close();
  }
  std::promise<void> entered, release;
};

TEST_F(SwappableSTTTest, CloseWaitsForEverySwappedOutEngine) {
  auto slow = std::make_shared<SlowClosingSTT>(log, "slow");
  auto entered = slow->entered.get_future();
  SwappableSTT stt(slow);
  ASSERT_TRUE(stt.Swap(second).ok());
  entered.wait();  // the cleanup task is inside the slow Close

  std::thread closer([&] {
    ASSERT_TRUE(stt.Close().ok());
    log->Add("wrapper closed");
  });
  log->Add("released");
  slow->release.set_value();
  closer.join();
  auto calls = log->Calls();
  ASSERT_EQ(calls.back(), "wrapper closed");
  EXPECT_TRUE(slow->closed());
}

TEST_F(SwappableSTTTest, DiagnosticsComeFromTheCurrentEngine) {
  auto diag = std::make_shared<FakeDiagnosticSTT>(log, "diag");
  diag->diagnostics = {{"stt_provider", "sherpa"}};
  SwappableSTT stt(first);
  EXPECT_THAT(stt.Diagnostics(), IsEmpty());
  ASSERT_TRUE(stt.Swap(diag).ok());
  EXPECT_EQ(stt.Diagnostics().at("stt_provider"), "sherpa");
  ASSERT_TRUE(stt.Close().ok());
}

}  // namespace
}  // namespace ombrel::engine
