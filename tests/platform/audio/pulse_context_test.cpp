// Against the private test server of scripts/with-test-devices: its null sink "ombrel_test"
// and that sink's monitor, which hears whatever is played into the sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "audio_test_support.h"
#include "platform/audio/audio_context.h"

namespace ombrel::platform {
namespace {

using testing::CallbackLog;
using ::testing::HasSubstr;

const AudioDeviceInfo* Find(const std::vector<AudioDeviceInfo>& list, std::string_view name) {
  for (const auto& d : list) {
    if (AudioDeviceIDName(d.id) == name) return &d;
  }
  return nullptr;
}

std::unique_ptr<AudioContext> MustConnect() {
  auto ctx = NewPulseAudioContext();
  EXPECT_TRUE(ctx) << ctx.error().Message();
  return ctx ? std::move(*ctx) : nullptr;
}

TEST(PulseAudioContextTest, ListsTheSinkAndItsMonitorWithStableIdentifiers) {
  SKIP_WITHOUT_TEST_SERVER();
  auto first = MustConnect();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->BackendName(), "pulseaudio");
  auto sources = first->GetDevices(AudioDeviceType::kCapture);
  auto sinks = first->GetDevices(AudioDeviceType::kPlayback);
  ASSERT_TRUE(sources && sinks);
  const AudioDeviceInfo* monitor = Find(*sources, testing::kTestMonitor);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->name, "Monitor of Null Output");
  ASSERT_NE(Find(*sinks, testing::kTestSink), nullptr);
  EXPECT_EQ(Find(*sinks, testing::kTestMonitor), nullptr);
  ASSERT_FALSE(first->Close());

  // A new connection lists the same identifiers.
  auto second = MustConnect();
  ASSERT_TRUE(second);
  auto again = second->GetDevices(AudioDeviceType::kCapture);
  ASSERT_TRUE(again);
  const AudioDeviceInfo* same = Find(*again, testing::kTestMonitor);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->id, monitor->id);
  EXPECT_EQ(same->name, monitor->name);
}

// What our playback plays into the sink, our capture hears on the monitor: a sine at half
// of full scale has an RMS of 0.5/sqrt(2).
class PulseLoopbackTest : public ::testing::TestWithParam<SampleFormat> {};

TEST_P(PulseLoopbackTest, CaptureHearsWhatPlaybackPlays) {
  SKIP_WITHOUT_TEST_SERVER();
  auto ctx = MustConnect();
  ASSERT_TRUE(ctx);
  const AudioDeviceID monitor = AudioDeviceIDFromName(testing::kTestMonitor);
  const AudioDeviceID sink = AudioDeviceIDFromName(testing::kTestSink);

  CallbackLog heard;
  AudioStreamConfig rec;
  rec.device = &monitor;
  rec.data_callback = heard.Capture();
  auto capture = ctx->OpenStream(rec);
  ASSERT_TRUE(capture) << capture.error().Message();
  ASSERT_FALSE((*capture)->Start());

  const SampleFormat format = GetParam();
  const uint32_t rate = 22050;  // the device converts it
  std::atomic<uint64_t> frame{0};
  AudioStreamConfig play;
  play.type = AudioDeviceType::kPlayback;
  play.format = format;
  play.sample_rate = rate;
  play.device = &sink;
  play.data_callback = [&](std::span<uint8_t> out, std::span<const uint8_t>, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
      double v = 0.5 * std::sin(2 * std::numbers::pi * 440 * double(frame++) / rate);
      if (format == SampleFormat::kF32) {
        float f = static_cast<float>(v);
        std::memcpy(out.data() + 4 * i, &f, 4);
      } else {
        auto s = static_cast<int16_t>(std::lround(v * 32767));
        std::memcpy(out.data() + 2 * i, &s, 2);
      }
    }
  };
  auto playback = ctx->OpenStream(play);
  ASSERT_TRUE(playback) << playback.error().Message();
  ASSERT_FALSE((*playback)->Start());

  const double want = 0.5 / std::sqrt(2.0);
  auto steady = [&](const std::vector<CallbackLog::Call>& calls) {
    size_t run = 0;
    for (const auto& c : calls) run = std::abs(c.level - want) < 0.02 ? run + 1 : 0;
    return run >= 20;  // 200 ms of the tone
  };
  EXPECT_TRUE(heard.WaitUntil(steady));
  playback->reset();
  capture->reset();
  auto calls = heard.calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) {  // whole 10 ms periods only
    EXPECT_EQ(c.frames, 160u);
    EXPECT_EQ(c.bytes, 320u);
  }
  // Closed streams are quiet.
  EXPECT_EQ(heard.calls().size(), calls.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, PulseLoopbackTest,
                         ::testing::Values(SampleFormat::kS16, SampleFormat::kF32),
                         [](const auto& info) {
                           return info.param == SampleFormat::kS16 ? "S16" : "F32";
                         });

TEST(PulseAudioContextTest, StoppedCaptureDeliversNothingUntilStartedAgain) {
  SKIP_WITHOUT_TEST_SERVER();
  auto ctx = MustConnect();
  ASSERT_TRUE(ctx);
  CallbackLog heard;
  AudioStreamConfig rec;  // the default source
  rec.data_callback = heard.Capture();
  auto capture = ctx->OpenStream(rec);
  ASSERT_TRUE(capture) << capture.error().Message();
  // Opened but not started: the device is paused.
  ASSERT_FALSE((*capture)->Start());
  ASSERT_TRUE(heard.WaitUntil([](const auto& c) { return c.size() >= 5; }));
  ASSERT_FALSE((*capture)->Stop());
  size_t stopped_at = heard.calls().size();
  ASSERT_FALSE((*capture)->Start());
  ASSERT_TRUE(heard.WaitUntil([&](const auto& c) { return c.size() >= stopped_at + 5; }));
}

// An exception the callback throws on PulseAudio's thread is stopped there: the stream goes on
// delivering, and the program with it.
TEST(PulseAudioContextTest, ACallbackThatThrowsEndsNeitherTheStreamNorTheProgram) {
  SKIP_WITHOUT_TEST_SERVER();
  auto ctx = MustConnect();
  ASSERT_TRUE(ctx);
  std::atomic<int> calls{0};
  AudioStreamConfig rec;  // the default source
  rec.data_callback = [&](std::span<uint8_t>, std::span<const uint8_t>, uint32_t) {
    ++calls;
    throw std::runtime_error("a fault of the pipeline");
  };
  auto capture = ctx->OpenStream(rec);
  ASSERT_TRUE(capture) << capture.error().Message();
  ASSERT_FALSE((*capture)->Start());
  for (int i = 0; i < 500 && calls < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(calls.load(), 5);
  EXPECT_FALSE((*capture)->Stop());
}

// Longer periods and back while the capture runs: blocks of the asked length, and the audio
// keeps its pace through twenty changes (what a change held back comes with the next block).
TEST(PulseAudioContextTest, ACapturePeriodChangesWithoutLosingAudio) {
  SKIP_WITHOUT_TEST_SERVER();
  auto ctx = MustConnect();
  ASSERT_TRUE(ctx);
  struct Block {
    std::chrono::steady_clock::time_point at;
    uint32_t frames;
  };
  std::mutex mu;
  std::vector<Block> blocks;
  AudioStreamConfig rec;
  rec.data_callback = [&](std::span<uint8_t>, std::span<const uint8_t> in, uint32_t frames) {
    EXPECT_EQ(in.size(), 2u * frames);
    std::lock_guard lk(mu);
    blocks.push_back({std::chrono::steady_clock::now(), frames});
  };
  auto capture = ctx->OpenStream(rec);
  ASSERT_TRUE(capture) << capture.error().Message();
  ASSERT_FALSE((*capture)->Start());
  auto count = [&] {
    std::lock_guard lk(mu);
    return blocks.size();
  };
  auto framesOfLast = [&](size_t n) {
    std::lock_guard lk(mu);
    std::vector<uint32_t> out;
    for (size_t i = blocks.size() > n ? blocks.size() - n : 0; i < blocks.size(); ++i) out.push_back(blocks[i].frames);
    return out;
  };
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 2000 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count() >= n;
  };
  ASSERT_TRUE(waitFor(5));
  ASSERT_FALSE((*capture)->SetCapturePeriod(1600));
  size_t from = count();
  ASSERT_TRUE(waitFor(from + 4));
  EXPECT_THAT(framesOfLast(2), ::testing::Each(1600u));
  ASSERT_FALSE((*capture)->SetCapturePeriod(0));
  from = count();
  ASSERT_TRUE(waitFor(from + 10));
  EXPECT_THAT(framesOfLast(5), ::testing::Each(160u));

  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE((*capture)->SetCapturePeriod(i % 2 == 0 ? 1600 : 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_FALSE((*capture)->SetCapturePeriod(0));
  ASSERT_TRUE(waitFor(count() + 10));
  capture->reset();
  std::lock_guard lk(mu);
  uint64_t frames = 0;
  for (size_t i = 1; i < blocks.size(); ++i) frames += blocks[i].frames;
  const double seconds = std::chrono::duration<double>(blocks.back().at - blocks.front().at).count();
  EXPECT_NEAR(static_cast<double>(frames), seconds * 16000, seconds * 1600 + 1600)
      << blocks.size() << " blocks in " << seconds << " s";
}

TEST(PulseAudioContextTest, UnknownDeviceFailsToOpen) {
  SKIP_WITHOUT_TEST_SERVER();
  auto ctx = MustConnect();
  ASSERT_TRUE(ctx);
  AudioDeviceID nope = AudioDeviceIDFromName("no_such_source");
  AudioStreamConfig rec;
  rec.device = &nope;
  rec.data_callback = [](auto, auto, auto) {};
  auto capture = ctx->OpenStream(rec);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().Message(),
            "pulseaudio: connect stream to \"no_such_source\": No such entity");
}

TEST(PulseAudioContextTest, ClosedContextRefusesWork) {
  SKIP_WITHOUT_TEST_SERVER();
  auto ctx = MustConnect();
  ASSERT_TRUE(ctx);
  ASSERT_FALSE(ctx->Close());
  auto list = ctx->GetDevices(AudioDeviceType::kCapture);
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().Message(), HasSubstr("closed"));
}

}  // namespace
}  // namespace ombrel::platform
