// The state of one playback, shared between the device's data callback (on the audio thread)
// and the task that waits for the playback to end. The callback alone advances the read
// position and the state; the waiting task sees progress only through the published
// milestones. The callback allocates nothing and takes no lock: the contexts it consults are
// read through their lock-free done flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/interfaces/speech_output_writer.h"

namespace ombrel::tts {

inline constexpr uint32_t kPCMAudible = 1;    // a chunk with a non-zero sample was delivered
inline constexpr uint32_t kPCMDelivered = 2;  // every sample byte was delivered

class pcmOutput {
 public:
  // pcm: the data chunk, exactly the data size's bytes; bits: 16 (s16) or 32 (f32).
  pcmOutput(engine::SpeechOutputWriter writer, std::span<const uint8_t> pcm, uint32_t bits)
      : writer_(std::move(writer)), pcm_(pcm), bytes_per_sample_(bits / 8), is_float_(bits == 32) {}

  // The data callback: fills out (already zeroed, frames frames long) with the next chunk.
  void samples(std::span<uint8_t> out, uint32_t frames);

  uint32_t milestones() const { return milestones_.load(std::memory_order_acquire); }
  // Set by the waiting side when it gives up: the callback delivers nothing more.
  void cancel() { cancelled_.store(true, std::memory_order_release); }

 private:
  bool Audible(std::span<const uint8_t> chunk) const;
  void Publish(uint32_t bit);

  engine::SpeechOutputWriter writer_;
  std::span<const uint8_t> pcm_;
  const size_t bytes_per_sample_;
  const bool is_float_;
  size_t read_ = 0;
  uint32_t state_ = 0;
  std::atomic<uint32_t> milestones_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace ombrel::tts
