// Speech playback on the private test server of scripts/with-test-devices: what is played into
// its null sink "ombrel_test" is heard on the sink's monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include "engine/audio/device_id.h"
#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/sound/playback.h"
#include "engine/tts/sound/wav.h"
#include "platform/audio/audio_test_support.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using Clock = std::chrono::steady_clock;
using platform::testing::RMS16;

// Timed levels of what the monitor hears.
class Monitor {
 public:
  explicit Monitor(platform::AudioContext& audio) : id_(platform::AudioDeviceIDFromName(
                                                        platform::testing::kTestMonitor)) {
    platform::AudioStreamConfig rec;
    rec.device = &id_;
    rec.data_callback = [this](std::span<uint8_t>, std::span<const uint8_t> in, uint32_t) {
      std::lock_guard lk(mu_);
      heard_.push_back({Clock::now(), RMS16(in)});
      cv_.notify_all();
    };
    auto s = audio.OpenStream(rec);
    EXPECT_TRUE(s) << s.error().Message();
    if (s) {
      stream_ = std::move(*s);
      EXPECT_FALSE(stream_->Start());
    }
    // A fresh server's monitor takes a while to deliver its first periods.
    std::unique_lock lk(mu_);
    EXPECT_TRUE(cv_.wait_for(lk, std::chrono::seconds(20), [&] { return heard_.size() >= 5; }));
  }
  // The stream is closed first: its callback writes to the members below, which would otherwise
  // go before it does (members end in reverse order).
  ~Monitor() { stream_.reset(); }
  struct Block {
    Clock::time_point at;
    double level;
  };
  std::vector<Block> heard() {
    std::lock_guard lk(mu_);
    return heard_;
  }

 private:
  platform::AudioDeviceID id_;
  std::unique_ptr<platform::AudioStream> stream_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Block> heard_;
};

std::vector<uint8_t> SineWAV(int silent_ms, int loud_ms, int tail_ms) {
  constexpr int rate = 16000;
  std::vector<int16_t> s(rate * silent_ms / 1000, 0);
  for (int i = 0; i < rate * loud_ms / 1000; ++i) {
    s.push_back(static_cast<int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * i / rate)));
  }
  s.resize(s.size() + rate * tail_ms / 1000, 0);
  return EncodeWAVS16LE(std::span<const int16_t>(s), rate);
}

std::unique_ptr<platform::AudioContext> Connect() {
  auto audio = platform::NewPulseAudioContext();
  EXPECT_TRUE(audio) << audio.error().Message();
  return audio ? std::move(*audio) : nullptr;
}

const std::string kSinkID = audio::DeviceIDText(platform::AudioDeviceIDFromName("ombrel_test"));

TEST(PulsePlaybackTest, StartsOnTheFirstAudibleSampleAndIsHeardOnTheSink) {
  SKIP_WITHOUT_TEST_SERVER();
  auto audio = Connect();
  ASSERT_TRUE(audio);
  Monitor monitor(*audio);
  ombrel::testing::TempDir dir;
  const std::vector<uint8_t> wav = SineWAV(300, 400, 200);
  ombrel::testing::WriteFile(dir / "a.wav", std::string(wav.begin(), wav.end()));

  int started = 0;
  Clock::time_point started_at;
  const Clock::time_point began = Clock::now();
  base::Error err = playWAVFileWithVolumeOnDeviceAndPlaybackStarted(
      base::Context::Background(), audio.get(), (dir / "a.wav").string(), 100, kSinkID, [&] {
        ++started;
        started_at = Clock::now();
      });
  ASSERT_FALSE(err) << err.Message();
  const Clock::time_point ended = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(started, 1);
  // The device is fed only a few periods ahead, so 300 ms of leading silence hold the start back.
  EXPECT_GE(started_at - began, std::chrono::milliseconds(200));
  EXPECT_GE(ended - began, std::chrono::milliseconds(600));  // it waited for the whole file

  const auto heard = monitor.heard();
  size_t loud = 0;
  Clock::time_point first_loud{};
  for (const auto& b : heard) {
    if (b.level > 0.2) {
      if (loud++ == 0) first_loud = b.at;
    }
  }
  EXPECT_GE(loud, 30u);  // about 400 ms of 10 ms blocks
  EXPECT_GE(first_loud, started_at - std::chrono::milliseconds(50));
}

// A Piper voice speaks through the program built to ship beside the application, with the
// synthetic voice of tools/testmodels/make_piper_voice.py (a 600 Hz tone per phoneme).
TEST(PulsePlaybackTest, APiperVoiceIsHeardThroughTheShippedProgram) {
  SKIP_WITHOUT_TEST_SERVER();
  std::shared_ptr<platform::AudioContext> audio = Connect();
  ASSERT_TRUE(audio);
  Monitor monitor(*audio);
  ombrel::testing::TempDir dir;
  const std::string make = "/usr/bin/python3 '" +
                           (ombrel::testing::SourceDir() / "tools/testmodels/make_piper_voice.py").string() +
                           "' '" + dir.path().string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  PiperCLI engine(audio, OMBREL_PIPER_PROGRAM, dir / "en_US-test-medium.onnx", 22050);
  ASSERT_FALSE(engine.Start());
  engine.SetOutputDeviceID(kSinkID);
  const Clock::time_point began = Clock::now();
  base::Error err = engine.Speak("Landing gear down.", "");
  ASSERT_FALSE(err) << err.Message();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  size_t loud = 0;
  for (const auto& b : monitor.heard()) loud += b.at >= began && b.level > 0.1;
  EXPECT_GE(loud, 20u);  // about 350 ms of tone in 10 ms blocks
}

// The call returns once the device has played the end: a stream stopped as soon as the last
// sample was handed over would drop what the device still held (the end of every utterance).
// What the playback's data callback hands the server, stamped: the sine's non-zero frames
// per call.
class HandedOver final : public platform::AudioContext {
 public:
  explicit HandedOver(platform::AudioContext& real) : real_(real) {}
  std::string_view BackendName() const override { return real_.BackendName(); }
  base::Result<std::vector<platform::AudioDeviceInfo>> GetDevices(
      platform::AudioDeviceType type) override {
    return real_.GetDevices(type);
  }
  base::Result<std::unique_ptr<platform::AudioStream>> OpenStream(
      platform::AudioStreamConfig config) override {
    config.data_callback = [this, inner = std::move(config.data_callback)](
                               std::span<uint8_t> out, std::span<const uint8_t> in,
                               uint32_t frames) {
      inner(out, in, frames);
      size_t audible = 0;
      for (size_t i = 0; i + 1 < out.size(); i += 2) audible += out[i] != 0 || out[i + 1] != 0;
      std::lock_guard lk(mu_);
      calls_.push_back({Clock::now(), audible});
    };
    return real_.OpenStream(std::move(config));
  }
  base::Error Close() override { return {}; }
  // Non-zero frames handed over after t.
  size_t AudibleAfter(Clock::time_point t) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& c : calls_) n += c.at > t ? c.audible : 0;
    return n;
  }

 private:
  struct Call {
    Clock::time_point at;
    size_t audible;
  };
  platform::AudioContext& real_;
  std::mutex mu_;
  std::vector<Call> calls_;
};

// The sine's share of full-scale energy, as milliseconds of it the monitor heard after t.
double SineMillisecondsHeard(const std::vector<Monitor::Block>& heard, Clock::time_point t) {
  const double full = std::pow(16000.0 / 32768.0, 2) / 2;  // one 10 ms block of the sine
  double energy = 0;
  for (const auto& b : heard) energy += b.at > t ? b.level * b.level : 0;
  return 10 * energy / full;
}

// The call returns once the device has played the end: a stream stopped as soon as the last
// sample was handed over drops what the device still holds (the end of every utterance).
TEST(PulsePlaybackTest, TheEndOfTheUtteranceIsHeard) {
  SKIP_WITHOUT_TEST_SERVER();
  auto audio = Connect();
  ASSERT_TRUE(audio);
  Monitor monitor(*audio);
  const Clock::time_point began = Clock::now();
  ASSERT_FALSE(playWAVBytesWithPlaybackStarted(base::Context::Background(), audio.get(),
                                               SineWAV(300, 100, 0), nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // All 100 ms; a stop without draining loses 5 to 10 of them.
  EXPECT_GE(SineMillisecondsHeard(monitor.heard(), began), 98.0);
}

TEST(PulsePlaybackTest, CancellingStopsTheSound) {
  SKIP_WITHOUT_TEST_SERVER();
  auto pulse = Connect();
  ASSERT_TRUE(pulse);
  HandedOver audio(*pulse);
  Monitor monitor(*pulse);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread stopper;
  Clock::time_point cancelled_at;
  base::Error err = playWAVBytesWithPlaybackStarted(ctx, &audio, SineWAV(0, 3000, 0),
                                                    [&, c = cancel] {
                                                      stopper = std::thread([&, c] {
                                                        std::this_thread::sleep_for(
                                                            std::chrono::milliseconds(300));
                                                        cancelled_at = Clock::now();
                                                        c();
                                                      });
                                                    });
  stopper.join();
  EXPECT_TRUE(base::Is(err, base::ContextCanceled())) << err.Message();
  // At most the one period being handed over as the cancellation came.
  EXPECT_LE(audio.AudibleAfter(cancelled_at), 160u);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  // Heard while it played, silent once the server's own latency has passed.
  size_t loud_before = 0, loud_after = 0, after = 0;
  for (const auto& b : monitor.heard()) {
    if (b.at < cancelled_at) {
      loud_before += b.level > 0.2;
    } else if (b.at > cancelled_at + std::chrono::milliseconds(250)) {
      ++after;
      loud_after += b.level > 0.01;
    }
  }
  EXPECT_GE(loud_before, 10u);
  EXPECT_GE(after, 20u);
  EXPECT_EQ(loud_after, 0u);
}

}  // namespace
}  // namespace ombrel::tts
