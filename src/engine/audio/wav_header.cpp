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

std::array<uint8_t, kWAVHeaderSize> BuildWAVHeader(uint32_t data_size, uint32_t sample_rate) {
  std::array<uint8_t, kWAVHeaderSize> h{};
  std::memcpy(&h[0], "RIFF", 4);
  Put32(&h[4], data_size + 36);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  Put32(&h[16], 16);
  Put16(&h[20], 1);  // PCM
  Put16(&h[22], 1);  // mono
  Put32(&h[24], sample_rate);
  Put32(&h[28], sample_rate * 2);
  Put16(&h[32], 2);
  Put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], data_size);
  return h;
}

}  // namespace ombrel::audio
