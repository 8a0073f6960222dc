// A user's imported voice config, any bytes: screening either refuses it or gives metadata
// within the bounds the voice records rely on, and the records built from it keep their forms.
#include "engine/tts/import/import_screening.h"
#include "engine/tts/voices/imported_voices.h"
#include "engine/tts/import/piper_import_storage.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::tts;
  auto config = parseImportedPiperConfig(ombrel::fuzz::Text(data, size));
  if (!config) return 0;
  FUZZ_CHECK(config->sampleRate >= kMinPiperSampleRate && config->sampleRate <= kMaxPiperSampleRate);
  FUZZ_CHECK(config->numSpeakers >= 1 && config->numSpeakers <= kMaxPiperSpeakers);
  const std::string& code = config->language.code;
  FUZZ_CHECK(!code.empty() && code.size() <= kMaxLanguageTagBytes);
  FUZZ_CHECK(canonicalPiperLanguage(code) == code);
  for (const auto& [name, id] : config->speakerIDMap) {
    FUZZ_CHECK(id >= 0 && id < config->numSpeakers);
    FUZZ_CHECK(!dangerousConfigKey(name));
  }
  FUZZ_CHECK(!unsafeConfigString(config->dataset) || config->dataset.empty());
  const std::string storage = "piper-user-" + std::string(64, 'a');
  const auto voices = buildImportedPiperVoices(storage, std::string(64, 'a'), "stem", *config);
  FUZZ_CHECK(static_cast<int64_t>(voices.size()) == config->numSpeakers);
  for (const Voice& v : voices) {
    FUZZ_CHECK(isImportedPiperVoiceID(v.ID));
    FUZZ_CHECK(!v.Name.empty() && v.Name.size() <= 2 * kMaxDisplayNameBytes + 16);
  }
  return 0;
}
