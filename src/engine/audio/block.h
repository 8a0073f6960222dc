// The per-block work of a capture on its audio thread: samples out of the device's bytes,
// input gain and the block's loudness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/interfaces/speech_input.h"

namespace ombrel::audio {

// The idle delivery's block, 100 ms at 16 kHz: the longest a capture hands over.
inline constexpr uint32_t kIdleBlockFrames = 1600;

// The block a capture hands over for a delivery, in frames at 16 kHz: its own prompt block,
// two detector windows, or 100 ms while nothing needs the audio promptly.
uint32_t DeliveryBlockFrames(engine::CaptureDelivery delivery, uint32_t prompt_frames);

// Copies frame_count little-endian 16-bit samples out of input into out. False, with out
// untouched, when there is no block: no frames, or fewer than 2 × frame_count bytes.
bool prepareSamples(std::span<const uint8_t> input, uint32_t frame_count,
                    std::vector<int16_t>& out);

// Scales every sample by factor (unless it is exactly 1.0), clamped to the 16-bit range and
// truncated toward zero.
void applyGain(std::span<int16_t> samples, double factor);

// The root mean square of sample / 32768, capped at 1.0; 0 for no samples.
double BlockLevel(std::span<const int16_t> samples);

}  // namespace ombrel::audio
