// The canonical 44-byte WAV header: RIFF, one 16-byte "fmt " chunk, then "data".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ombrel::audio {

inline constexpr size_t kWAVHeaderSize = 44;
inline constexpr uint16_t kWAVFormatPCM = 1;
inline constexpr uint16_t kWAVFormatFloat = 3;

// Writes the 44 header bytes at dst (little-endian fields; RIFF size = data size + 36).
void writeWAVHeader(uint8_t* dst, uint16_t audio_format, uint16_t channels, uint32_t sample_rate,
                    uint16_t bits_per_sample, uint32_t data_size);

// Mono 16-bit PCM; data_size: the bytes of sample data that follow the header.
std::array<uint8_t, kWAVHeaderSize> buildWAVHeader(uint32_t data_size, uint32_t sample_rate);

}  // namespace ombrel::audio
