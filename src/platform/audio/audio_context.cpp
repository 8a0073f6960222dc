#include "platform/audio/audio_context.h"

#include <algorithm>
#include <cstring>

#include "base/errors/log.h"
#include "base/text/quote.h"

namespace ombrel::platform {

size_t BytesPerSample(SampleFormat f) { return f == SampleFormat::kF32 ? 4 : 2; }

base::Result<std::unique_ptr<AudioContext>> InitAudioContext() {
  auto pulse = NewPulseAudioContext();
  if (pulse) return pulse;
  base::Logf("[Audio] no sound server, using the null back-end error={}",
             base::Quote(pulse.error().Message()));
  return NewNullAudioContext();
}

AudioDeviceID AudioDeviceIDFromName(std::string_view name) {
  AudioDeviceID id;
  size_t n = std::min(name.size(), id.bytes.size() - 1);
  std::memcpy(id.bytes.data(), name.data(), n);
  return id;
}

std::string AudioDeviceIDName(const AudioDeviceID& id) {
  auto end = std::find(id.bytes.begin(), id.bytes.end(), uint8_t{0});
  return std::string(id.bytes.begin(), end);
}

}  // namespace ombrel::platform
