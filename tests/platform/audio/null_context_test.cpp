#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "audio_test_support.h"
#include "base/time/fake_clock.h"
#include "platform/audio/audio_context.h"

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;
using testing::CallbackLog;
using ::testing::HasSubstr;

TEST(NullAudioContextTest, ListsOneDeviceOfEachKind) {
  base::FakeClock clock;
  auto ctx = NewNullAudioContext(clock);
  EXPECT_EQ(ctx->BackendName(), "null");
  auto capture = ctx->GetDevices(AudioDeviceType::kCapture);
  auto playback = ctx->GetDevices(AudioDeviceType::kPlayback);
  ASSERT_TRUE(capture && playback);
  ASSERT_EQ(capture->size(), 1u);
  ASSERT_EQ(playback->size(), 1u);
  EXPECT_EQ((*capture)[0].name, "Null Capture Device");
  EXPECT_EQ((*playback)[0].name, "Null Playback Device");
  EXPECT_NE((*capture)[0].id, (*playback)[0].id);
  EXPECT_FALSE(ctx->Close());
}

TEST(NullAudioContextTest, CaptureDeliversSilenceOnePeriodPerTenMilliseconds) {
  base::FakeClock clock;
  auto ctx = NewNullAudioContext(clock);
  CallbackLog log;
  AudioStreamConfig config;
  config.data_callback = log.Capture();
  auto stream = ctx->OpenStream(config);
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_FALSE((*stream)->Start());

  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_TRUE(log.calls().empty());
  clock.Advance(10ms);
  ASSERT_TRUE(log.WaitUntil([](const auto& c) { return c.size() == 1; }));
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(30ms);  // late: the periods due meanwhile all arrive
  ASSERT_TRUE(log.WaitUntil([](const auto& c) { return c.size() == 4; }));
  for (const auto& c : log.calls()) {
    EXPECT_EQ(c.frames, 160u);
    EXPECT_EQ(c.bytes, 320u);
    EXPECT_EQ(c.level, 0.0);
  }

  ASSERT_FALSE((*stream)->Stop());
  clock.Advance(100ms);
  EXPECT_EQ(log.calls().size(), 4u);
}

TEST(NullAudioContextTest, PlaybackAsksForPeriodsOfTheConfiguredFormat) {
  base::FakeClock clock;
  auto ctx = NewNullAudioContext(clock);
  CallbackLog log;
  AudioStreamConfig config;
  config.type = AudioDeviceType::kPlayback;
  config.format = SampleFormat::kF32;
  config.sample_rate = 22050;
  config.data_callback = [&](std::span<uint8_t> out, std::span<const uint8_t> in, uint32_t frames) {
    EXPECT_TRUE(in.empty());
    log.Add({frames, out.size(), 0});
  };
  auto devices = ctx->GetDevices(AudioDeviceType::kPlayback);
  ASSERT_TRUE(devices);
  config.device = &(*devices)[0].id;
  auto stream = ctx->OpenStream(config);
  ASSERT_TRUE(stream);
  ASSERT_FALSE((*stream)->Start());
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(10ms);
  ASSERT_TRUE(log.WaitUntil([](const auto& c) { return c.size() == 1; }));
  EXPECT_EQ(log.calls()[0].frames, 220u);
  EXPECT_EQ(log.calls()[0].bytes, 220u * 4);
}

TEST(NullAudioContextTest, RefusesDevicesItDoesNotHave) {
  base::FakeClock clock;
  auto ctx = NewNullAudioContext(clock);
  AudioDeviceID other = AudioDeviceIDFromName("speakers");
  AudioStreamConfig config;
  config.device = &other;
  config.data_callback = [](auto, auto, auto) {};
  auto stream = ctx->OpenStream(config);
  ASSERT_FALSE(stream);
  EXPECT_THAT(stream.error().Message(), HasSubstr("speakers"));
}

// The back-end is chosen when the context is made: with no server to talk to, null.
TEST(InitAudioContextTest, FallsBackToNullWithoutAServer) {
  std::optional<std::string> old;
  if (const char* v = std::getenv("PULSE_SERVER")) old = v;
  setenv("PULSE_SERVER", "unix:/nonexistent/ombrel-test-no-server", 1);
  auto pulse = NewPulseAudioContext();
  auto ctx = InitAudioContext();
  if (old) {
    setenv("PULSE_SERVER", old->c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  ASSERT_FALSE(pulse);
  EXPECT_THAT(pulse.error().Message(), HasSubstr("pulseaudio: connect: "));
  ASSERT_TRUE(ctx);
  EXPECT_EQ((*ctx)->BackendName(), "null");
}

}  // namespace
}  // namespace ombrel::platform
