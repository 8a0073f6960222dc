// The microphone capture against the private test server of scripts/with-test-devices: what
// paplay plays into the null sink "ombrel_test" is captured from its monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/audio/device_capture.h"
#include "engine/audio/device_id.h"
#include "engine/audio/wav_fixtures.h"
#include "platform/process/process.h"

namespace ombrel::audio {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;

#define SKIP_WITHOUT_TEST_SERVER()                 \
  if (std::getenv("OMBREL_TEST_PULSE") == nullptr) \
  GTEST_SKIP() << "needs the test PulseAudio server: run under scripts/with-test-devices"

const std::string& MonitorID() {
  static const std::string id =
      DeviceIDText(platform::AudioDeviceIDFromName("ombrel_test.monitor"));
  return id;
}

// Keeps what the capture delivers; waits for a number of blocks.
class Recorder {
 public:
  engine::SamplesCallback Callback() {
    return [this](engine::SampleSpan s, double level) {
      std::lock_guard lock(mu_);
      samples_.insert(samples_.end(), s.begin(), s.end());
      levels_.push_back(level);
      cv_.notify_all();
    };
  }
  bool WaitForBlocks(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return levels_.size() >= n; });
  }
  size_t blocks() {
    std::lock_guard lock(mu_);
    return levels_.size();
  }
  std::vector<int16_t> samples() {
    std::lock_guard lock(mu_);
    return samples_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int16_t> samples_;
  std::vector<double> levels_;
};

double Energy(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += (v / 32768.0) * (v / 32768.0);
  return sum;
}

TEST(DeviceCapturePulseTest, ListsTheMonitorWithTheSameIDEachTime) {
  SKIP_WITHOUT_TEST_SERVER();
  for (int i = 0; i < 2; ++i) {
    DeviceCapture capture;
    auto inputs = capture.ListInputDevices();
    ASSERT_TRUE(inputs) << inputs.error().Message();
    EXPECT_THAT(*inputs, Contains(::testing::Field(&engine::AudioDevice::ID, MonitorID())));
    EXPECT_FALSE(capture.Stop());
  }
}

TEST(DeviceCapturePulseTest, CapturesSpeechPlayedIntoTheSink) {
  SKIP_WITHOUT_TEST_SERVER();
  ombrel::testing::TempDir dir;
  auto wav = dir / "speech.wav";
  ASSERT_TRUE(testing::MakeSpokenWav(wav, "-r 16000 -b 16 -e signed-integer", 2.0));
  const std::vector<int16_t> played = testing::SamplesAfterHeader(ombrel::testing::ReadFile(wav));

  DeviceCapture capture;
  Recorder rec;
  capture.SetOnSamples(rec.Callback());
  ASSERT_FALSE(capture.Start(MonitorID()));
  ASSERT_TRUE(rec.WaitForBlocks(5));  // the monitor is running before anything plays

  platform::ProcessSpec paplay;
  paplay.argv = {"paplay", "-d", "ombrel_test", wav.string()};
  auto run = platform::Run(base::Context::Background(), paplay, 60s);
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_TRUE(run->status.success()) << platform::ToString(run->status);
  // paplay returns once the sink has played it all; let the monitor catch up.
  ASSERT_TRUE(rec.WaitForBlocks(rec.blocks() + 50));
  ASSERT_FALSE(capture.Stop());

  // Silence around the speech adds nothing, so the energies match when all of it came
  // through at its level.
  const double ratio = Energy(rec.samples()) / Energy(played);
  EXPECT_GT(ratio, 0.9);
  EXPECT_LT(ratio, 1.1);
}

TEST(DeviceCapturePulseTest, SelectsByNameAndRefusesUnknownDevices) {
  SKIP_WITHOUT_TEST_SERVER();
  DeviceCapture capture;
  EXPECT_EQ(capture.Start("nope").Message(), "input audio device \"nope\" not found");
  // The device name, not the server's source name.
  EXPECT_EQ(capture.Start("ombrel_test.monitor").Message(),
            "input audio device \"ombrel_test.monitor\" not found");
  Recorder rec;
  capture.SetOnSamples(rec.Callback());
  ASSERT_FALSE(capture.Start("Monitor of Null Output"));
  EXPECT_EQ(capture.Start("").Message(), "capture already active");
  EXPECT_TRUE(rec.WaitForBlocks(3));
  EXPECT_FALSE(capture.Stop());
}

}  // namespace
}  // namespace ombrel::audio
