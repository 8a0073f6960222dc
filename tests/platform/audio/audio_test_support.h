// Helpers for the audio-layer tests: the private test server's devices, and a thread-safe
// record of what a stream's callback saw.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/audio/audio_context.h"

namespace ombrel::platform::testing {

// Set by scripts/with-test-devices, which runs a server with the null sink "ombrel_test".
inline bool HaveTestServer() { return std::getenv("OMBREL_TEST_PULSE") != nullptr; }
#define SKIP_WITHOUT_TEST_SERVER()                    \
  if (!::ombrel::platform::testing::HaveTestServer()) \
  GTEST_SKIP() << "needs the test PulseAudio server: run under scripts/with-test-devices"

inline constexpr char kTestSink[] = "ombrel_test";
inline constexpr char kTestMonitor[] = "ombrel_test.monitor";

// The RMS of s16 samples as fractions of full scale.
inline double RMS16(std::span<const uint8_t> bytes) {
  size_t n = bytes.size() / 2;
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, bytes.data() + 2 * i, 2);
    sum += (s / 32768.0) * (s / 32768.0);
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// Counts callbacks and keeps each one's frame count, byte count and level.
class CallbackLog {
 public:
  struct Call {
    uint32_t frames;
    size_t bytes;
    double level;
  };

  AudioDataCallback Capture() {
    return [this](std::span<uint8_t> out, std::span<const uint8_t> in, uint32_t frames) {
      Add({frames, in.size() + out.size(), RMS16(in)});
    };
  }

  void Add(Call c) {
    std::lock_guard lock(mu_);
    calls_.push_back(c);
    cv_.notify_all();
  }
  // Waits (in real time, up to 20 s) until pred holds for the calls so far.
  bool WaitUntil(const std::function<bool(const std::vector<Call>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return pred(calls_); });
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace ombrel::platform::testing
