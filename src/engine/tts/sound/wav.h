// Synthesised speech as WAV files: a canonical 44-byte header, one channel, then the samples,
// either 16-bit signed PCM (format 1) or 32-bit IEEE float (format 3), at any sample rate.
// Playback takes the format fields at their fixed offsets and never walks chunks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "engine/audio/wav_header.h"

namespace ombrel::tts {

using audio::kWAVHeaderSize;

// The header over 16-bit little-endian samples, which follow unchanged.
std::vector<uint8_t> EncodeWAVS16LE(std::span<const uint8_t> samples, uint32_t sample_rate);
std::vector<uint8_t> EncodeWAVS16LE(std::span<const int16_t> samples, uint32_t sample_rate);
// The header over each sample's 32-bit IEEE bits, little-endian.
std::vector<uint8_t> EncodeWAVFloat32(std::span<const float> samples, uint32_t sample_rate);

// The fields playback reads, at their fixed offsets.
struct SpeechWAV {
  uint16_t audio_format = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  std::span<const uint8_t> data;  // exactly the data size's bytes from offset 44
  bool is_float() const { return audio_format == audio::kWAVFormatFloat; }
};

// The playable view of a file: "wav too short", "wav data exceeds file length", "speech wav
// must be mono", "unsupported wav format %d/%d". Bytes after the data are ignored.
base::Result<SpeechWAV> ReadSpeechWAV(std::span<const uint8_t> wav);

// Stricter, for audio that is kept: also the tags, a 16-byte format chunk, consistent byte rate
// and block align, a sample rate, RIFF and data sizes that account for the whole file, and at
// least one sample.
base::Error ValidateCanonicalWAV(std::span<const uint8_t> wav);

// A RIFF WAVE file as other encoders write it, its chunks walked for "fmt " and "data" (chunks
// of odd size padded, a data size of 0xFFFFFFFF read as "to the end of the file", the
// extensible format's sub-format taken as the format). Errors: "wav is not RIFF WAVE", "wav
// chunk exceeds file length", "wav fmt chunk too short", "wav has no fmt chunk", "wav has no
// data chunk".
struct WAVChunks {
  uint16_t audio_format = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  std::span<const uint8_t> data;
};
base::Result<WAVChunks> ReadWAVChunks(std::span<const uint8_t> wav);

// Scales the samples in place, linearly in amplitude (clamped to 0..100; 100 changes nothing
// and tests nothing). A trailing partial sample is left as it is.
base::Error applyWAVVolume(std::span<uint8_t> wav, int64_t volume);

int64_t ClampVolume(int64_t volume);

}  // namespace ombrel::tts
