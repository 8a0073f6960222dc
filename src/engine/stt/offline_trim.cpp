#include "engine/stt/offline_trim.h"

#include <algorithm>

#include "engine/stt/audio_samples.h"

namespace ombrel::stt {

bool hasLoudSample(std::span<const int16_t> samples) {
  return std::any_of(samples.begin(), samples.end(), IsLoudSample);
}

std::vector<int16_t> trimOfflineActiveSpeech(std::span<const int16_t> samples, int64_t lead,
                                             int64_t tail) {
  if (samples.empty()) return {};
  if (lead <= 0 && tail <= 0) return {samples.begin(), samples.end()};
  auto first = std::find_if(samples.begin(), samples.end(), IsLoudSample);
  if (first == samples.end()) return {};
  auto last = std::find_if(samples.rbegin(), samples.rend(), IsLoudSample);
  const int64_t n = static_cast<int64_t>(samples.size());
  const int64_t first_at = first - samples.begin();
  const int64_t last_at = n - 1 - (last - samples.rbegin());
  const int64_t start = std::max<int64_t>(0, first_at - std::max<int64_t>(lead, 0));
  const int64_t end = std::min<int64_t>(n, last_at + 1 + std::max<int64_t>(tail, 0));
  return {samples.begin() + start, samples.begin() + end};
}

}  // namespace ombrel::stt
