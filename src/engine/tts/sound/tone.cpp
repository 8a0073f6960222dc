#include "engine/tts/sound/tone.h"

#include <cmath>
#include <numbers>

#include "engine/tts/sound/wav.h"

namespace ombrel::tts {
namespace {

constexpr size_t kFadeSamples = 320;  // 20 ms

}  // namespace

std::array<int16_t, kToneSamples> ToneSamples() {
  std::array<int16_t, kToneSamples> out{};
  for (size_t i = 0; i < kToneSamples; ++i) {
    double g = 1;
    if (i < kFadeSamples) {
      g = static_cast<double>(i) / kFadeSamples;
    } else if (kToneSamples - i < kFadeSamples) {
      g = static_cast<double>(kToneSamples - i) / kFadeSamples;
    }
    const double wave = std::sin(2 * std::numbers::pi * 880 * static_cast<double>(i) / kToneSampleRate);
    out[i] = static_cast<int16_t>(32767 * (g * 0.22 * wave));
  }
  return out;
}

base::Error playTone(const base::Context& ctx, platform::AudioContext* audio,
                     PlaybackStartedFunc started) {
  if (!audio) return {};
  static const std::vector<uint8_t> wav = [] {
    const auto samples = ToneSamples();
    return EncodeWAVS16LE(std::span<const int16_t>(samples), kToneSampleRate);
  }();
  return playWAVBytesWithPlaybackStarted(ctx, audio, wav, std::move(started));
}

}  // namespace ombrel::tts
