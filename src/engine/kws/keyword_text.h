// Wake words as text: the keyword line handed to the speech runtime for a typed phrase, and
// which wake word a detected keyword text stands for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "engine/kws/phone_dict.h"

namespace ombrel::kws {

// "empty keyword": a phrase with no words.
const base::Error& EmptyKeyword();
// The identity of "word %q not found in phone dictionary" errors.
const base::Error& WordNotInPhoneDictionary();

// The phrase's words: trimmed and split at runs of white space.
std::vector<std::string> KeywordWords(std::string_view phrase);

// The phrase's words upper-cased and joined by "_" ("hey jarvis" → "HEY_JARVIS").
std::string KeywordLabel(std::string_view phrase);

// The keyword line of one wake word: the phoneme texts of its words (looked up upper-cased)
// joined by single spaces, " @", and the label.
base::Result<std::string> wordToPhonemes(const PhoneDict& dict, std::string_view phrase);

// Lower-cased and trimmed; space, "-", "@" and "_" become spaces, ASCII letters and digits
// stay, everything else is dropped; white-space runs collapse to one space, ends trimmed.
std::string normalizeKeywordMatchText(std::string_view text);

// "system", "profile" or "" for a keyword text the runtime reported.
std::string classifyDetectedKeyword(std::string_view detected, std::string_view system_word,
                                    std::string_view profile_word);

}  // namespace ombrel::kws
