#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/listening/swappable_stt.h"

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using testing::FakeCapture;
using testing::FakeSTT;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PipelineTest;
using ::testing::StartsWith;

class PipelineCaptureTest : public PipelineTest {
 protected:
  std::shared_ptr<FakeCapture> NewCapture(const std::string& name) {
    return std::make_shared<FakeCapture>(parts.log, name);
  }
  void StartOn(const std::string& device) {
    pipeline->SetCaptureDeviceID(device);
    ASSERT_TRUE(pipeline->Start().ok());
    parts.log->Clear();
    parts.events.Clear();
  }
};

// A failed swap puts the old capture back on its device; the listener keeps listening.
TEST_F(PipelineCaptureTest, FailedSwapRestoresTheOldDevice) {
  StartOn("mic-a");
  auto next = NewCapture("usb");
  next->FailNext("start", base::Error::New("device busy"));

  base::Error err = pipeline->SetCaptureProviderForDevice(next, " mic-b ");
  EXPECT_THAT(err.Message(), StartsWith("start replacement capture: device busy"));
  EXPECT_THAT(parts.log->Calls(),
              ElementsAre("stop capture", "start usb", "stop usb", "start capture"));
  EXPECT_THAT(next->started_devices(), ElementsAre("mic-b"));
  EXPECT_EQ(parts.capture->started_devices().back(), "mic-a");
  EXPECT_EQ(pipeline->CaptureDeviceID(), "mic-a");
  EXPECT_EQ(pipeline->GetState().State, EngineState::kListening);
  // The old capture still feeds the pipeline.
  ASSERT_TRUE(parts.capture->Deliver(std::vector<int16_t>(160, 7)));
  EXPECT_EQ(peer->History().size(), 160u);
}

TEST_F(PipelineCaptureTest, FailedSwapWithoutARestartLeavesTheEngineIdle) {
  StartOn("mic-a");
  auto next = NewCapture("usb");
  next->FailNext("start", base::Error::New("device busy"));
  next->FailNext("stop", base::Error::New("not started"));
  parts.capture->FailNext("start", base::Error::New("unplugged"));

  base::Error err = pipeline->SetCaptureProvider(next);
  EXPECT_EQ(err.Message(),
            "start replacement capture: device busy\nnot started\n"
            "restore previous capture: unplugged");
  EXPECT_EQ(pipeline->GetState().State, EngineState::kIdle);
  EXPECT_EQ(pipeline->CaptureDeviceID(), "mic-a");
}

TEST_F(PipelineCaptureTest, RefusedSwaps) {
  EXPECT_EQ(pipeline->SetCaptureProvider(nullptr).Message(), "capture provider is required");
  for (EngineState s : {EngineState::kRecording, EngineState::kProcessing}) {
    peer->SetState(s);
    parts.log->Clear();
    EXPECT_EQ(pipeline->SetCaptureProvider(NewCapture("usb")).Message(),
              fmt::format("cannot swap capture provider while {}", s));
    EXPECT_THAT(parts.log->Calls(), IsEmpty());
  }
}

TEST_F(PipelineCaptureTest, OldCaptureThatWillNotStopKeepsItsSlot) {
  StartOn("mic-a");
  parts.capture->FailNext("stop", base::Error::New("stuck"));
  auto next = NewCapture("usb");
  EXPECT_EQ(pipeline->SetCaptureProvider(next).Message(), "stop previous capture: stuck");
  EXPECT_EQ(pipeline->GetState().State, EngineState::kIdle);
  EXPECT_FALSE(next->HasCallback());
  // The old capture is still the one in use: a later swap stops it again.
  EXPECT_TRUE(pipeline->SetCaptureProvider(next).ok());
  EXPECT_EQ(parts.log->Count("stop capture"), 2);
}

TEST_F(PipelineCaptureTest, SwapOutsideListeningInstallsWithoutStarting) {
  // Idle: the new capture starts with the next pipeline start, on the new device.
  auto next = NewCapture("usb");
  ASSERT_TRUE(pipeline->SetCaptureProviderForDevice(next, "mic-b").ok());
  EXPECT_TRUE(next->HasCallback());
  EXPECT_THAT(next->started_devices(), IsEmpty());
  ASSERT_TRUE(pipeline->Start().ok());
  EXPECT_THAT(next->started_devices(), ElementsAre("mic-b"));
  EXPECT_EQ(parts.capture->started_devices().size(), 0u);

  // Speaking: the old one is stopped, the new one waits.
  peer->SetState(EngineState::kSpeaking);
  auto third = NewCapture("third");
  ASSERT_TRUE(pipeline->SetCaptureProvider(third).ok());
  EXPECT_EQ(parts.log->Count("stop usb"), 1);
  EXPECT_THAT(third->started_devices(), IsEmpty());
  EXPECT_EQ(pipeline->CaptureDeviceID(), "mic-b");
}

// A capture that delivers late, while its swap is under way.
class LateDeliveringCapture final : public FakeCapture {
 public:
  using FakeCapture::FakeCapture;
  base::Error Stop() override {
    Deliver(std::vector<int16_t>(160, 1));
    return FakeCapture::Stop();
  }
};

TEST_F(PipelineCaptureTest, DeliveryDuringASwapIsDroppedEntirely) {
  auto late = std::make_shared<LateDeliveringCapture>(parts.log, "late");
  ASSERT_TRUE(pipeline->SetCaptureProvider(late).ok());
  StartOn("mic-a");
  ASSERT_TRUE(pipeline->SetCaptureProvider(NewCapture("usb")).ok());
  EXPECT_EQ(parts.events.Count("ombrel:audio-level"), 0u);
  EXPECT_THAT(peer->History(), IsEmpty());
  EXPECT_EQ(peer->QueuedChunks(), 0u);
}

// With the loops not running nobody drains the queue: the callback must still return at
// once, drop what does not fit and keep every chunk in the capture history.
TEST_F(PipelineCaptureTest, FullSampleQueueDropsTheChunkWithoutBlocking) {
  ASSERT_TRUE(pipeline->SetCaptureProvider(parts.capture).ok());  // installs the callback
  std::thread audio([&] {
    for (int i = 0; i < 300; ++i) {
      parts.capture->Deliver(std::vector<int16_t>(10, static_cast<int16_t>(i)));
    }
  });
  audio.join();  // would hang if a delivery waited for a free slot
  EXPECT_EQ(peer->QueuedChunks(), 256u);
  EXPECT_EQ(parts.events.Count("ombrel:audio-level"), 300u);
  std::vector<int16_t> history = peer->History();
  ASSERT_EQ(history.size(), 3000u);
  EXPECT_EQ(history.back(), 299);
  // The queue holds the first 256; the rest were dropped.
  std::optional<audioSampleChunk> last;
  while (auto c = peer->TakeChunk()) last = std::move(c);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->samples.front(), 255);
}

TEST_F(PipelineCaptureTest, ChunkOwnsItsSamplesAndIsStampedWithItsFirstSample) {
  ASSERT_TRUE(pipeline->SetCaptureProvider(parts.capture).ok());
  const base::MonoTime now = parts.clock.Now();
  std::vector<int16_t> buffer(160, 42);
  ASSERT_TRUE(parts.capture->Deliver(buffer, 0.25));
  // The capture reuses its buffer once the callback has returned.
  std::fill(buffer.begin(), buffer.end(), -1);
  auto chunk = peer->TakeChunk();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples, std::vector<int16_t>(160, 42));
  EXPECT_EQ(chunk->capturedAt, now - std::chrono::milliseconds(10));
  EXPECT_FALSE(chunk->hasPTTPreRoll);
  EXPECT_EQ(pipeline->GetState().AudioLevel, 0.25);
  auto levels = parts.events.Payloads("ombrel:audio-level");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].at("level"), 0.25);
}

TEST_F(PipelineCaptureTest, PushToTalkChunksCarryTheHistoryBeforeThem) {
  ASSERT_TRUE(pipeline->SetCaptureProvider(parts.capture).ok());
  peer->SetPTTModes(true, false);
  ASSERT_TRUE(parts.capture->Deliver(std::vector<int16_t>(4000, 1)));
  ASSERT_TRUE(parts.capture->Deliver(std::vector<int16_t>(4000, 2)));
  ASSERT_TRUE(parts.capture->Deliver(std::vector<int16_t>(10, 3)));
  auto first = peer->TakeChunk();
  auto second = peer->TakeChunk();
  auto third = peer->TakeChunk();
  ASSERT_TRUE(first && second && third);
  EXPECT_TRUE(first->hasPTTPreRoll);
  EXPECT_THAT(first->pttPreRoll, IsEmpty());
  EXPECT_EQ(second->pttPreRoll, std::vector<int16_t>(4000, 1));
  // At most 400 ms, the newest first-to-last, never the chunk itself.
  ASSERT_EQ(third->pttPreRoll.size(), 6400u);
  EXPECT_EQ(third->pttPreRoll.front(), 1);
  EXPECT_EQ(third->pttPreRoll.back(), 2);
}

// The capture may keep its callback after the pipeline is gone and call it again.
TEST(PipelineCaptureLifetimeTest, CallbackAfterThePipelineIsGoneIsHarmless) {
  testing::PipelineParts parts;
  {
    auto p = parts.Build();
    ASSERT_TRUE(p->Start().ok());
    ASSERT_TRUE(p->Stop().ok());
  }
  parts.events.Clear();
  EXPECT_TRUE(parts.capture->Deliver(std::vector<int16_t>(160, 5)));
  EXPECT_EQ(parts.events.Count("ombrel:audio-level"), 0u);
}

TEST_F(PipelineCaptureTest, RecogniserSwapNeedsTheSwapCapability) {
  auto replacement = std::make_shared<FakeSTT>(parts.log, "next");
  EXPECT_EQ(pipeline->SwapSTT(replacement).Message(),
            "pipeline STT does not support processor switching");
  EXPECT_TRUE(replacement->closed());

  testing::PipelineParts other;
  auto swappable = std::make_shared<SwappableSTT>(other.stt);
  auto p = NewPipeline(other.capture, other.vad, swappable, nullptr, nullptr, nullptr,
                       other.resolver, other.injector, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, other.clock);
  ASSERT_TRUE(p->Start().ok());
  auto next = std::make_shared<FakeSTT>(other.log, "next");
  ASSERT_TRUE(p->SwapSTT(next).ok());
  EXPECT_EQ(other.log->Count("start next"), 1);
  ASSERT_TRUE(p->Stop().ok());
  EXPECT_TRUE(other.stt->closed());
  EXPECT_TRUE(next->closed());
}

}  // namespace
}  // namespace ombrel::engine
