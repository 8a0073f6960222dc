// The engine's 16-bit samples as the speech runtime takes them, and the loudness rule the
// offline recogniser trims by.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ombrel::stt {

inline constexpr int32_t kSampleRate = 16000;

// Each sample × 2^-15, so full scale maps to [-1, 1).
std::vector<float> ToRuntimeSamples(std::span<const int16_t> samples);

// A sample is loud when its magnitude exceeds 399; quiet samples lie in -399..399.
inline constexpr int32_t kQuietSampleLimit = 399;
inline bool IsLoudSample(int16_t s) { return s > kQuietSampleLimit || s < -kQuietSampleLimit; }

}  // namespace ombrel::stt
