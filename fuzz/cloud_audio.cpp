// What the gateway's speech generation returns, after base64: a WAV (passed through when its
// header is canonical, else its chunks walked into that form), an MP3 decoded and down-mixed,
// or raw PCM wrapped. Whatever comes out is a playable mono WAV.
#include "engine/tts/engines/openrouter_engine.h"
#include "engine/tts/sound/wav.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::tts;
  auto audio = CloudAudioToWAV({data, size}, 24000);
  ombrel::fuzz::NoteRead(audio);
  if (!audio) return 0;
  auto played = ReadSpeechWAV(audio->WAV);
  FUZZ_CHECK(played.has_value());
  // Every byte after the header is sound: nothing is left for a fixed-offset reader to misread.
  FUZZ_CHECK(played->data.size() == audio->WAV.size() - kWAVHeaderSize);
  return 0;
}
