// The canonical 44-byte WAV header for mono 16-bit PCM: RIFF, one "fmt " chunk, "data".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ombrel::audio {

inline constexpr size_t kWAVHeaderSize = 44;

// data_size: the bytes of sample data that follow the header.
std::array<uint8_t, kWAVHeaderSize> BuildWAVHeader(uint32_t data_size, uint32_t sample_rate);

}  // namespace ombrel::audio
