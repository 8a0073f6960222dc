// The two forms under which command text is compared, stored and looked up. Both are pure
// functions of one UTF-8 text; they never fail (invalid bytes count as U+FFFD).
//
//  - Canonical: the key of everything remembered by phrase (learned entries, corrections,
//    speech texts, action-log phrases). Inner punctuation and symbols stay: «what's up».
//  - ManualPhrase: how manual commands, aliases, sequence triggers and duration templates are
//    matched. Every character that is not a letter, mark or number breaks words: «what s up».
#pragma once

#include <string>
#include <string_view>

namespace ombrel::commandtext {

// NFC, simple lower-case mapping, white-space runs collapsed to one space, then Unicode
// punctuation and white space trimmed from both ends; symbols such as "+" stay.
std::string Canonical(std::string_view text);
// The same form written over out, whose room is reused: a loop over many texts makes one.
void CanonicalInto(std::string_view text, std::string& out);

// NFC and simple lower-case mapping, then the words between characters that are neither
// letters, marks nor numbers, joined with single spaces.
std::string ManualPhrase(std::string_view text);

// The same forms by the general path alone: what the quick path for plain ASCII text must equal.
std::string CanonicalGeneral(std::string_view text);
std::string ManualPhraseGeneral(std::string_view text);

// The shared first step of both forms: NFC, simple lower-case mapping, NFC again.
std::string canonicalLower(std::string_view text);

}  // namespace ombrel::commandtext
