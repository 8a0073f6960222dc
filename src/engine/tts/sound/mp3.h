// MP3 replies of the cloud voices turned into mono WAV: decoded with libmpg123 into two
// interleaved channels of signed 16-bit PCM, then down-mixed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::tts {

struct StereoPCM {
  std::vector<uint8_t> pcm;  // left, right, little-endian s16
  int64_t sample_rate = 0;
};

// The whole stream; a mono stream comes out with its channel in both.
base::Result<StereoPCM> DecodeMP3(std::span<const uint8_t> mp3);

// Each 4-byte frame (left, right) becomes (left + right) / 2, cut toward zero: "invalid stereo
// pcm length" unless the length is a multiple of 4.
base::Result<std::vector<uint8_t>> downmixStereoS16LEToMono(std::span<const uint8_t> stereo);

// "empty mp3 audio", "invalid mp3 sample rate", the down-mix's error or the decoder's.
struct DecodedWAV {
  std::vector<uint8_t> wav;
  int64_t sample_rate = 0;
};
base::Result<DecodedWAV> decodeMP3ToWAV(std::span<const uint8_t> mp3);

}  // namespace ombrel::tts
