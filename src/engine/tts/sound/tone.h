// The confirmation tone: 120 ms of an 880 Hz sine at 22 % of full scale with a 20 ms linear
// fade at each end, 16-bit mono at 16 kHz. Also the push-to-talk cue.
#pragma once

#include <array>
#include <cstdint>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/tts/sound/playback.h"

namespace ombrel::tts {

inline constexpr uint32_t kToneSampleRate = 16000;
inline constexpr size_t kToneSamples = 1920;

// Sample i: 32767 × (g × 0.22 × sin(2π × 880 × i / 16000)), truncated toward zero.
std::array<int16_t, kToneSamples> ToneSamples();

// Plays the tone at full volume on the default device; no audio context: success, no sound.
base::Error playTone(const base::Context& ctx, platform::AudioContext* audio,
                     PlaybackStartedFunc started);

}  // namespace ombrel::tts
