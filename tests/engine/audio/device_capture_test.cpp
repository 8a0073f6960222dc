#include "engine/audio/device_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/log.h"
#include "engine/audio/device_id.h"
#include "engine/audio/fake_audio_context.h"

namespace ombrel::audio {
namespace {

using testing::Device;
using ::testing::ElementsAre;
using testing::FakeAudioContext;
using testing::FakeAudioState;
using ::testing::Field;

struct Block {
  std::vector<int16_t> samples;
  double level;
};

class DeviceCaptureTest : public ::testing::Test {
 protected:
  DeviceCaptureTest() {
    state_->capture_devices = {Device("mic.a", "USB Microphone"), Device("mic.b", "Headset"),
                               Device("mic.c", "USB Microphone")};
    state_->playback_devices = {Device("speakers", "Speakers")};
    capture_.SetOnSamples([this](engine::SampleSpan s, double level) {
      blocks_.push_back({{s.begin(), s.end()}, level});
    });
  }

  std::string IDText(std::string_view name) {
    return DeviceIDText(platform::AudioDeviceIDFromName(name));
  }

  std::shared_ptr<FakeAudioState> state_ = std::make_shared<FakeAudioState>();
  DeviceCapture capture_{std::make_shared<FakeAudioContext>(state_)};
  std::vector<Block> blocks_;
};

TEST_F(DeviceCaptureTest, DefaultOpensTheSystemDefaultWithoutListing) {
  for (std::string id : {"", "default"}) {
    ASSERT_FALSE(capture_.Start(id)) << id;
    EXPECT_EQ(state_->get_devices_calls, 0);
    EXPECT_FALSE(state_->opened_device.has_value());
    EXPECT_TRUE(state_->started);
    const auto& c = state_->opened_config;
    EXPECT_EQ(c.type, platform::AudioDeviceType::kCapture);
    EXPECT_EQ(c.format, platform::SampleFormat::kS16);
    EXPECT_EQ(c.channels, 1u);
    EXPECT_EQ(c.sample_rate, 16000u);
    ASSERT_FALSE(capture_.Stop());
  }
}

TEST_F(DeviceCaptureTest, ChoosesByIDTextOrNameFirstMatchWins) {
  struct Case {
    std::string requested;
    std::string opened;
  };
  for (const auto& c : std::vector<Case>{{IDText("mic.b"), "mic.b"},
                                         {"Headset", "mic.b"},
                                         {"USB Microphone", "mic.a"},  // two of that name
                                         {IDText("mic.c"), "mic.c"}}) {
    ASSERT_FALSE(capture_.Start(c.requested)) << c.requested;
    ASSERT_TRUE(state_->opened_device.has_value());
    EXPECT_EQ(platform::AudioDeviceIDName(*state_->opened_device), c.opened) << c.requested;
    ASSERT_FALSE(capture_.Stop());
  }
}

TEST_F(DeviceCaptureTest, UnknownDeviceIsNotFound) {
  // Only "" and exactly "default" mean the default; anything else must match a device.
  for (std::string id : {"nope", "Default", " default", "headset"}) {
    base::Error err = capture_.Start(id);
    EXPECT_EQ(err.Message(), "input audio device \"" + id + "\" not found");
  }
  EXPECT_EQ(state_->get_devices_calls, 4);
  EXPECT_EQ(state_->open_streams, 0);
}

TEST_F(DeviceCaptureTest, FailuresOfTheLibraryComeBackUnchanged) {
  base::Error boom = base::Error::New("boom");
  state_->get_devices_error = boom;
  EXPECT_EQ(capture_.Start("Headset"), boom);
  state_->get_devices_error = {};

  state_->open_error = boom;
  EXPECT_EQ(capture_.Start(""), boom);
  state_->open_error = {};

  // A device that does not start is closed again, and the capture stays stopped.
  state_->start_error = boom;
  EXPECT_EQ(capture_.Start(""), boom);
  EXPECT_EQ(state_->open_streams, 0);
  state_->start_error = {};
  EXPECT_FALSE(capture_.Start(""));
}

TEST_F(DeviceCaptureTest, SecondStartIsRefusedAndTheFirstDeviceKeepsDelivering) {
  ASSERT_FALSE(capture_.Start("Headset"));
  EXPECT_EQ(capture_.Start("").Message(), "capture already active");
  EXPECT_EQ(platform::AudioDeviceIDName(*state_->opened_device), "mic.b");
  EXPECT_EQ(state_->open_streams, 1);
  state_->PushSamples({1, 2, 3});
  ASSERT_EQ(blocks_.size(), 1u);
  EXPECT_THAT(blocks_[0].samples, ElementsAre(1, 2, 3));
}

TEST_F(DeviceCaptureTest, GainAndLevelPerBlock) {
  ASSERT_FALSE(capture_.Start(""));
  state_->PushSamples(std::vector<int16_t>(160, -32768));  // gain 100: unchanged
  capture_.SetGain(0);
  state_->PushSamples(std::vector<int16_t>(160, 12345));
  capture_.SetGain(200);
  state_->PushSamples(std::vector<int16_t>(160, 20000));
  capture_.SetGain(-100);
  state_->PushSamples(std::vector<int16_t>(160, 100));
  ASSERT_EQ(blocks_.size(), 4u);
  EXPECT_EQ(blocks_[0].samples, std::vector<int16_t>(160, -32768));
  EXPECT_EQ(blocks_[0].level, 1.0);
  EXPECT_EQ(blocks_[1].samples, std::vector<int16_t>(160, 0));
  EXPECT_EQ(blocks_[1].level, 0.0);
  EXPECT_EQ(blocks_[2].samples, std::vector<int16_t>(160, 32767));
  EXPECT_DOUBLE_EQ(blocks_[2].level, 32767.0 / 32768.0);
  EXPECT_EQ(blocks_[3].samples, std::vector<int16_t>(160, -100));
}

TEST_F(DeviceCaptureTest, BlocksWithoutWholeSamplesAreDropped) {
  ASSERT_FALSE(capture_.Start(""));
  std::vector<uint8_t> bytes(7, 1);
  state_->Push(bytes, 0);
  state_->Push(bytes, 4);  // 4 frames need 8 bytes
  state_->Push({}, 1);
  EXPECT_TRUE(blocks_.empty());
  state_->Push(bytes, 3);
  EXPECT_EQ(blocks_.size(), 1u);
}

TEST_F(DeviceCaptureTest, ClearedOrReplacedCallbackTakesEffectAtTheNextBlock) {
  ASSERT_FALSE(capture_.Start(""));
  capture_.SetOnSamples(nullptr);
  state_->PushSamples({1});
  EXPECT_TRUE(blocks_.empty());
  int other = 0;
  capture_.SetOnSamples([&](engine::SampleSpan, double) { ++other; });
  state_->PushSamples({1});
  EXPECT_EQ(other, 1);
}

TEST_F(DeviceCaptureTest, ListsDevicesInEnumerationOrder) {
  platform::AudioDeviceInfo zero{platform::AudioDeviceID{}, "All Zero"};
  state_->capture_devices.push_back(zero);
  auto inputs = capture_.ListInputDevices();
  ASSERT_TRUE(inputs);
  using engine::AudioDevice;
  EXPECT_THAT(*inputs,
              ElementsAre(Field(&AudioDevice::ID, IDText("mic.a")),
                          Field(&AudioDevice::ID, IDText("mic.b")),
                          Field(&AudioDevice::ID, IDText("mic.c")), Field(&AudioDevice::ID, "00")));
  EXPECT_EQ((*inputs)[1].Name, "Headset");
  auto outputs = capture_.ListOutputDevices();
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->size(), 1u);
  EXPECT_EQ((*outputs)[0].ID, IDText("speakers"));
  EXPECT_EQ((*outputs)[0].Name, "Speakers");

  state_->capture_devices.clear();
  auto none = capture_.ListInputDevices();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  base::Error boom = base::Error::New("boom");
  state_->get_devices_error = boom;
  EXPECT_EQ(capture_.ListOutputDevices().error(), boom);
}

TEST_F(DeviceCaptureTest, StopClosesTheDeviceAndNeverTheSharedContext) {
  ASSERT_FALSE(capture_.Start(""));
  EXPECT_FALSE(capture_.Stop());
  EXPECT_EQ(state_->open_streams, 0);
  EXPECT_FALSE(capture_.Stop());
  EXPECT_EQ(state_->close_calls, 0);
  // Stopped, it can start again.
  EXPECT_FALSE(capture_.Start(""));
}

TEST_F(DeviceCaptureTest, StartLogsItsSteps) {
  std::vector<std::string> lines;
  auto old = base::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_FALSE(capture_.Start("Headset"));
  base::SetLogSink(old);
  std::vector<std::string> tails;
  for (const auto& l : lines) tails.push_back(l.substr(l.find('[')));  // after date and time
  EXPECT_THAT(tails, ElementsAre("[AudioCapture] start begin device_id=\"Headset\"\n",
                                 "[AudioCapture] start step=init_device device_id=\"Headset\"\n",
                                 "[AudioCapture] start step=device_start\n",
                                 "[AudioCapture] start success device_id=\"Headset\"\n"));
}

// A capture made without a context creates one when first needed and releases it in Stop.
TEST(DeviceCaptureOwnedContextTest, CreatedOnFirstNeedAndReleasedByStop) {
  auto state = std::make_shared<FakeAudioState>();
  int made = 0;
  DeviceCapture capture(nullptr, [&]() -> base::Result<std::unique_ptr<platform::AudioContext>> {
    ++made;
    return std::make_unique<FakeAudioContext>(state);
  });
  EXPECT_FALSE(capture.Stop());
  EXPECT_EQ(made, 0);
  ASSERT_TRUE(capture.ListInputDevices());
  ASSERT_TRUE(capture.ListOutputDevices());
  EXPECT_EQ(made, 1);
  ASSERT_FALSE(capture.Start(""));
  EXPECT_EQ(made, 1);

  base::Error closing = base::Error::New("close failed");
  state->close_error = closing;
  EXPECT_EQ(capture.Stop(), closing);
  EXPECT_EQ(state->close_calls, 1);
  EXPECT_EQ(state->open_streams, 0);
  // The context was forgotten anyway: the next Stop has nothing to release.
  EXPECT_FALSE(capture.Stop());
  EXPECT_EQ(state->close_calls, 1);
  ASSERT_FALSE(capture.Start(""));
  EXPECT_EQ(made, 2);
}

// Each delivery asks the device for its own period (0: the device's 10 ms), only when it
// changes, and a device started again keeps the last one asked for.
TEST_F(DeviceCaptureTest, EachDeliveryAsksForItsPeriodAndARestartKeepsIt) {
  using enum engine::CaptureDelivery;
  capture_.SetDelivery(kWindows);  // before a device: remembered only
  ASSERT_FALSE(capture_.Start(""));
  EXPECT_EQ(state_->capture_periods, std::vector<uint32_t>{1024});
  for (auto d : {kWindows, kIdle, kIdle, kPrompt, kWindows}) capture_.SetDelivery(d);
  EXPECT_EQ(state_->capture_periods, (std::vector<uint32_t>{1024, 1600, 0, 1024}));
  ASSERT_FALSE(capture_.Stop());
  capture_.SetDelivery(kIdle);
  ASSERT_FALSE(capture_.Start(""));
  EXPECT_EQ(state_->capture_periods.back(), 1600u);
  capture_.SetDelivery(kPrompt);
  ASSERT_FALSE(capture_.Stop());
  state_->capture_periods.clear();
  ASSERT_FALSE(capture_.Start(""));  // the device's own period: nothing to ask
  EXPECT_TRUE(state_->capture_periods.empty());
  ASSERT_FALSE(capture_.Stop());
}

TEST(DeviceCaptureOwnedContextTest, ContextFailureIsWrapped) {
  base::Error cause = base::Error::New("no back-end");
  DeviceCapture capture(nullptr, [&]() -> base::Result<std::unique_ptr<platform::AudioContext>> {
    return base::Fail(cause);
  });
  base::Error err = capture.Start("");
  EXPECT_EQ(err.Message(), "initialize audio library: no back-end");
  EXPECT_TRUE(base::Is(err, cause));
  auto list = capture.ListInputDevices();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(), "initialize audio library: no back-end");
}

// A context made by a Start that then failed stays with the capture for the next Start.
TEST(DeviceCaptureOwnedContextTest, FailedStartKeepsTheContextItMade) {
  auto state = std::make_shared<FakeAudioState>();
  int made = 0;
  DeviceCapture capture(nullptr, [&]() -> base::Result<std::unique_ptr<platform::AudioContext>> {
    ++made;
    return std::make_unique<FakeAudioContext>(state);
  });
  EXPECT_TRUE(capture.Start("nope"));
  ASSERT_FALSE(capture.Start(""));
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(capture.Stop());
  EXPECT_EQ(state->close_calls, 1);
}

}  // namespace
}  // namespace ombrel::audio
