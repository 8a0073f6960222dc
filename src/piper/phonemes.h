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

// The longest run of phonemes synthesised at once. The model's memory grows with its input, so
// a sentence longer than this (a wall of text without a full stop) is spoken piece by piece.
inline constexpr size_t kMaxPhonemesPerPiece = 400;

// The sentence cut into pieces of at most maxPhonemes, each ending before a space where the
// piece has one (the space is dropped), else cut at the limit; one piece for a short sentence.
std::vector<std::u32string_view> BoundedPieces(std::u32string_view sentence, size_t maxPhonemes = kMaxPhonemesPerPiece);

struct PhonemeIDs {
  std::vector<int64_t> ids;
  std::u32string missing;  // phonemes the table lacks, skipped, each once
};

// "^", then each phoneme's ids each followed by "_", then "$".
PhonemeIDs ToPhonemeIDs(const VoiceConfig& cfg, std::u32string_view phonemes);

}  // namespace ombrel::piper
