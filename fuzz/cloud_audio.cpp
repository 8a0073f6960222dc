// What the gateway's speech generation returns, after base64: a WAV passed through unchanged
// (the cache and playback judge it), an MP3 decoded and down-mixed, or raw PCM wrapped. What
// the engine builds itself is always a playable mono WAV.
#include <algorithm>

#include "engine/tts/openrouter_engine.h"
#include "engine/tts/wav.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::tts;
  auto audio = CloudAudioToWAV({data, size}, 24000);
  if (!audio) return 0;
  const bool passed_through = size >= 12 && std::equal(data, data + 4, "RIFF") &&
                              std::equal(data + 8, data + 12, "WAVE");
  // What the engine made itself always plays.
  if (!passed_through) FUZZ_CHECK(ReadSpeechWAV(audio->WAV).has_value());
  return 0;
}
