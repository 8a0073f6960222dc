// The text rules of forgiving manual-command matching: the fuzzy normal form of a phrase, the
// words that must never be bridged (negations, opposite pairs), the variations that cannot
// change what a command does (plurals, verb forms, compounds) and the similarity measures.
// The word lists are English and are not localised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::resolver {

// A phrase's fuzzy normal form: manual-phrase words without articles and "please".
struct FuzzyPhrase {
  std::string core;  // tokens joined by single spaces
  std::vector<std::string> tokens;
};

// Drops possessive endings, takes the manual-phrase form and drops "an", "the", "please" and,
// unless keep_a, "a".
FuzzyPhrase normaliseManualFuzzyPhrase(std::string_view text, bool keep_a);
// The same, given manual = commandtext::ManualPhrase(text), which it reuses when text has no
// possessive ending.
FuzzyPhrase normaliseManualFuzzyPhraseOf(std::string_view text, const std::string& manual, bool keep_a);

// The phrase has the stand-alone word "a" (either case), a letter the user may mean.
bool manualPhraseUsesLetterA(std::string_view text);
// The utterance has the word "A" (capital), or its fuzzy form ends with the token "a".
bool manualInputUsesLetterA(std::string_view text);
// The same, given normaliseManualFuzzyPhrase(text, true).
bool manualInputUsesLetterA(std::string_view text, const FuzzyPhrase& kept_a);

// A negation or cancellation word ("don t" included, as the manual-phrase form splits it).
bool manualHasHardModifier(const std::vector<std::string>& tokens);
// The two lists disagree on one side of an opposite pair (on/off, up/down, ...), or one list
// holds both sides.
bool manualTokensConflict(const std::vector<std::string>& input,
                          const std::vector<std::string>& phrase);

// Which sides of the opposite pairs the tokens hold: bit i of left (right) is set when a word
// of the left (right) group of pair i occurs. manualTokensConflict compares two of these.
struct OppositeSides {
  uint32_t left = 0;
  uint32_t right = 0;
};
OppositeSides manualOppositeSides(const std::vector<std::string>& tokens);
bool manualSidesConflict(const OppositeSides& input, const OppositeSides& phrase);

struct TokenCompatibility {
  bool compatible = false;
  bool executable = false;  // every word pair is a variation that cannot change the command
};
TokenCompatibility manualTokenCompatibility(const std::vector<std::string>& input,
                                            const std::vector<std::string>& phrase);
bool manualTokensExecutableVariation(std::string_view a, std::string_view b);
// Two neighbouring words make one of the targets: manualTokenCompatibility joins them into a
// compound before it compares the lists.
bool manualTokensJoinCompound(const std::vector<std::string>& words,
                              const std::vector<std::string>& targets);

// 1 - OSA distance / longer length, over code points; 0 beyond 240 code points.
double manualStringSimilarity(std::string_view a, std::string_view b);
double manualStringSimilarity(std::u32string_view a, std::u32string_view b);
double manualTokenCoverage(const std::vector<std::string>& x, const std::vector<std::string>& y);
double manualDirectionalTokenCoverage(const std::vector<std::string>& x,
                                      const std::vector<std::string>& y);

std::u32string DecodeCodePoints(std::string_view s);

}  // namespace ombrel::resolver
