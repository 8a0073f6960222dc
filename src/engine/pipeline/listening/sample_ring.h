// A fixed-size ring of recent 16 kHz samples, so that a recording can begin with audio heard
// before speech (or a push-to-talk press) was noticed. Every operation holds the ring's own
// lock for its whole run and copies, so a returned list is never shared with the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace ombrel::engine {

// 65 s of capture history at 16 kHz, allocated once per pipeline.
inline constexpr size_t kCaptureHistorySamples = 1'040'000;
// 1.5 s of audio the voice-activity loop heard while not recording.
inline constexpr size_t kLoopPreRollSamples = 24'000;
// 400 ms taken from the capture history for push-to-talk recordings.
inline constexpr size_t kPTTPreRollSamples = 6'400;

class preRollBuffer {
 public:
  // capacity must be at least 1; the storage is allocated here and never again.
  explicit preRollBuffer(size_t capacity);
  preRollBuffer(const preRollBuffer&) = delete;
  preRollBuffer& operator=(const preRollBuffer&) = delete;

  // Appends, overwriting the oldest samples once the ring is full. A chunk longer than the
  // ring leaves only its last capacity samples.
  void Write(std::span<const int16_t> samples);
  // Every valid sample, oldest first; empty when there is none.
  std::vector<int16_t> Read() const;
  // The newest min(n, valid) samples, oldest first; empty when that count is below 1.
  std::vector<int16_t> ReadLatest(int64_t n) const;
  // Forgets every sample; the storage stays allocated and is not erased.
  void Reset();

  size_t Capacity() const { return buf.size(); }
  size_t Size() const;

 private:
  mutable std::mutex mu;
  std::vector<int16_t> buf;
  size_t idx = 0;     // slot the next sample goes to
  bool full = false;  // the ring has wrapped at least once
};

}  // namespace ombrel::engine
