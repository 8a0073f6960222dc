// Reading WAV files in the engine's audio format: 16 kHz, mono, signed 16-bit PCM. Samples
// come out as floats (each sample divided by 32768), as the speech runtime takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::sherpa {

inline constexpr int kWaveSampleRate = 16000;
// The largest WAV file read: far above any recording we feed the detector, and below the
// runtime's 32-bit sample index.
inline constexpr uint64_t kMaxWaveBytes = uint64_t{1} << 30;

struct Wave {
  int sample_rate = kWaveSampleRate;
  std::vector<float> samples;
};

// Parses a whole WAV file held in memory. Chunks other than "fmt " and "data" are skipped;
// any format but 16 kHz mono 16-bit PCM is refused with an error naming what was found.
base::Result<Wave> ParseWave(std::span<const std::byte> bytes);

// Reads and parses the file at path; errors read `read WAV "PATH": REASON`.
base::Result<Wave> ReadWave(const std::filesystem::path& path);

}  // namespace ombrel::sherpa
