// A Piper voice's configuration as the shipped Piper program reads it, any bytes: refused, or a
// configuration synthesis can rely on (a rate in range, the three marks numbered, scales bounded).
#include "fuzz_check.h"
#include "piper/voice_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::piper;
  auto cfg = ParseVoiceConfig(ombrel::fuzz::Text(data, size));
  if (!cfg) return 0;
  FUZZ_CHECK(cfg->sampleRate >= 1000 && cfg->sampleRate <= 192000);
  FUZZ_CHECK(cfg->phonemeType == "espeak" || cfg->phonemeType == "text");
  FUZZ_CHECK(cfg->phonemeType != "espeak" || !cfg->espeakVoice.empty());
  for (char32_t mark : {U'_', U'^', U'$'}) FUZZ_CHECK(!cfg->phonemeIDs.at(mark).empty());
  for (const auto& [symbol, ids] : cfg->phonemeIDs) {
    for (int64_t id : ids) FUZZ_CHECK(id >= 0);
  }
  for (double s : {cfg->noiseScale, cfg->lengthScale, cfg->noiseW}) FUZZ_CHECK(s >= 0 && s <= 10);
  FUZZ_CHECK(cfg->numSpeakers >= 1);
  return 0;
}
