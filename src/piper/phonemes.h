// From text to the phoneme ids a Piper voice reads: the text split into sentences of phonemes
// (by espeak-ng for "espeak" voices, the text's own characters for "text" voices), each
// sentence then numbered through the voice's table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "piper/voice_config.h"

namespace ombrel::piper {

// The sentences of text as phoneme strings, in order; none for text without speech.
base::Result<std::vector<std::u32string>> Phonemize(const VoiceConfig& cfg, std::string_view text);

struct PhonemeIDs {
  std::vector<int64_t> ids;
  std::u32string missing;  // phonemes the table lacks, skipped, each once
};

// "^", then each phoneme's ids each followed by "_", then "$".
PhonemeIDs ToPhonemeIDs(const VoiceConfig& cfg, std::u32string_view phonemes);

}  // namespace ombrel::piper
