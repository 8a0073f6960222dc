// Cutting quiet audio (audio_samples.h: IsLoudSample) from both ends of an utterance before
// offline recognition, keeping a short pad on each side.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ombrel::stt {

bool hasLoudSample(std::span<const int16_t> samples);

// From lead samples before the first loud sample to tail samples after the last, bounded by
// the input. No loud sample: empty. Lead and tail both zero or less: the whole input.
std::vector<int16_t> trimOfflineActiveSpeech(std::span<const int16_t> samples, int64_t lead,
                                             int64_t tail);

}  // namespace ombrel::stt
