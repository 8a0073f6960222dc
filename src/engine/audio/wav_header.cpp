#include "engine/audio/wav_header.h"

#include <cstring>

namespace ombrel::audio {
namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void writeWAVHeader(uint8_t* h, uint16_t audio_format, uint16_t channels, uint32_t sample_rate,
                    uint16_t bits_per_sample, uint32_t data_size) {
  std::memcpy(&h[0], "RIFF", 4);
  Put32(&h[4], data_size + 36);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  Put32(&h[16], 16);
  Put16(&h[20], audio_format);
  Put16(&h[22], channels);
  Put32(&h[24], sample_rate);
  Put32(&h[28], sample_rate * channels * bits_per_sample / 8);
  Put16(&h[32], static_cast<uint16_t>(channels * bits_per_sample / 8));
  Put16(&h[34], bits_per_sample);
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], data_size);
}

std::array<uint8_t, kWAVHeaderSize> buildWAVHeader(uint32_t data_size, uint32_t sample_rate) {
  std::array<uint8_t, kWAVHeaderSize> h{};
  writeWAVHeader(h.data(), kWAVFormatPCM, 1, sample_rate, 16, data_size);
  return h;
}

}  // namespace ombrel::audio
