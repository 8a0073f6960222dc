#include "engine/stt/audio_samples.h"

namespace ombrel::stt {

std::vector<float> ToRuntimeSamples(std::span<const int16_t> samples) {
  std::vector<float> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  return out;
}

}  // namespace ombrel::stt
