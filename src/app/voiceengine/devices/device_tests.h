// Small rules shared by the microphone and recognition tests of the voice engine service.
#pragma once

#include <cstdint>
#include <string>

#include "engine/interfaces/speech_input.h"

namespace ombrel::app {

inline constexpr size_t kTestVADFrame = 512;

// The detector sensitivity of a device test: clamped to 0..150; in performance mode 20 less,
// never below 10.
int64_t deviceTestVADSensitivity(int64_t requested, bool performanceMode);

// Runs the detector over the samples in frames of frameSize (one call for the whole list when
// frameSize is 0 or less, or not smaller than the list); true when any frame had speech. An
// empty list calls nothing.
bool processVADInFrames(engine::VADEngine& detector, engine::SampleSpan samples, int64_t frameSize);

// The better of two transcripts, trimmed, in its own letter case: an empty one loses; one that
// begins or ends the other loses to the longer; else more words, then the longer text; a on ties.
std::string betterSTTCandidate(std::string_view a, std::string_view b);

}  // namespace ombrel::app
