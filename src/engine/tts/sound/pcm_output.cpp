#include "engine/tts/sound/pcm_output.h"

#include <algorithm>
#include <cstring>

namespace ombrel::tts {

void pcmOutput::samples(std::span<uint8_t> out, uint32_t frames) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  if (cancelled_.load(std::memory_order_acquire) || writer_.Silenced()) return;
  if (read_ >= pcm_.size()) {
    Publish(kPCMDelivered);
    return;
  }
  const size_t want = std::min({size_t{frames} * bytes_per_sample_, pcm_.size() - read_, out.size()});
  std::span<const uint8_t> chunk = pcm_.subspan(read_, want);
  const bool audible = !(state_ & kPCMAudible) && Audible(chunk);
  const size_t copied = writer_.Submit(out, chunk, audible);
  read_ += copied;
  if (copied > 0 && audible) Publish(kPCMAudible);
}

bool pcmOutput::Audible(std::span<const uint8_t> chunk) const {
  for (size_t i = 0; i + bytes_per_sample_ <= chunk.size(); i += bytes_per_sample_) {
    if (is_float_) {
      float f;
      std::memcpy(&f, chunk.data() + i, 4);
      if (f != 0.0f) return true;  // a NaN counts as audible, a negative zero does not
    } else if (chunk[i] != 0 || chunk[i + 1] != 0) {
      return true;
    }
  }
  return false;
}

void pcmOutput::Publish(uint32_t bit) {
  state_ |= bit;
  milestones_.store(state_, std::memory_order_release);
}

}  // namespace ombrel::tts
