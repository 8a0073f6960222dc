#include "engine/audio/block.h"

#include <algorithm>
#include <cmath>

namespace ombrel::audio {

bool prepareSamples(std::span<const uint8_t> input, uint32_t frame_count,
                    std::vector<int16_t>& out) {
  if (frame_count == 0 || input.size() < 2 * size_t{frame_count}) return false;
  out.resize(frame_count);
  for (uint32_t i = 0; i < frame_count; ++i) {
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(input[2 * i]) |
                                  static_cast<uint16_t>(input[2 * i + 1]) << 8);
  }
  return true;
}

void applyGain(std::span<int16_t> samples, double factor) {
  if (factor == 1.0) return;  // a NaN factor is not 1.0 and is applied (giving 0s)
  for (int16_t& s : samples) {
    double v = static_cast<double>(s) * factor;
    if (std::isnan(v)) {
      s = 0;
      continue;
    }
    s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
}

double BlockLevel(std::span<const int16_t> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (int16_t s : samples) {
    double f = s / 32768.0;
    sum += f * f;
  }
  return std::min(1.0, std::sqrt(sum / static_cast<double>(samples.size())));
}

uint32_t DeliveryBlockFrames(engine::CaptureDelivery delivery, uint32_t prompt_frames) {
  switch (delivery) {
    case engine::CaptureDelivery::kWindows:
      return engine::kCaptureWindowsBlockFrames;
    case engine::CaptureDelivery::kIdle:
      return kIdleBlockFrames;
    default:
      return prompt_frames;
  }
}

}  // namespace ombrel::audio
