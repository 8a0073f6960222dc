// Speech WAV files as playback and the audio cache read them: the fixed-offset header, the
// stricter check that a file may be kept, and the volume scaling done in place.
#include <vector>

#include "engine/tts/sound/wav.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::tts;
  std::vector<uint8_t> wav(data, data + size);
  auto parsed = ReadSpeechWAV(wav);
  ombrel::fuzz::NoteRead(parsed);
  if (parsed) {
    FUZZ_CHECK(parsed->channels == 1);
    FUZZ_CHECK(parsed->data.data() == wav.data() + kWAVHeaderSize);
    FUZZ_CHECK(parsed->data.size() <= size - kWAVHeaderSize);
  }
  // A file that may be kept is always playable, and all of it is sound.
  if (!ValidateCanonicalWAV(wav)) {
    FUZZ_CHECK(parsed && parsed->data.size() == size - kWAVHeaderSize && !parsed->data.empty());
  }
  const size_t before = wav.size();
  const bool scaled = !applyWAVVolume(wav, size % 101);
  FUZZ_CHECK(wav.size() == before);
  if (parsed && size % 101 != 100) FUZZ_CHECK(scaled);
  return 0;
}
