#include "engine/audio/device_id.h"

namespace ombrel::audio {

std::string DeviceIDText(const platform::AudioDeviceID& id) {
  size_t n = id.bytes.size();
  while (n > 1 && id.bytes[n - 1] == 0) --n;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[id.bytes[i] >> 4];
    out += kDigits[id.bytes[i] & 0xF];
  }
  return out;
}

}  // namespace ombrel::audio
