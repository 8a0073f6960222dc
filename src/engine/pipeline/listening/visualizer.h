// The audio visualiser's reduction of the newest samples to the bars the UI draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombrel::engine {

inline constexpr size_t kVisualizerBuckets = 128;
inline constexpr size_t kVisualizerBufferSamples = 2048;

// 128 signed means (sample ÷ 32768) of equal runs of samples from the oldest; the newest
// samples that do not fill a run are left out. With fewer than 128 samples each sample is a
// bucket of its own and the remaining buckets are 0, so every value is a finite number.
std::vector<double> visualizerBuckets(std::span<const int16_t> samples);

}  // namespace ombrel::engine
