#include "engine/commandtext/command_text.h"

#include <array>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/unicode.h"

namespace ombrel::commandtext {
namespace {

// Joins the runs of code points for which is_word holds with single spaces.
template <typename IsWord>
std::string JoinWords(std::string_view text, IsWord is_word) {
  std::string out;
  out.reserve(text.size());
  bool in_word = false;
  for (base::CodePoint c : base::CodePoints(text)) {
    if (!is_word(c.cp)) {
      in_word = false;
      continue;
    }
    if (!in_word && !out.empty()) out += ' ';
    in_word = true;
    out.append(text.substr(c.offset, c.width));
  }
  return out;
}

bool IsTrimmed(char32_t cp) { return base::IsPunct(cp) || base::IsSpace(cp); }
bool IsManualWord(char32_t cp) { return base::IsLetter(cp) || base::IsMark(cp) || base::IsNumber(cp); }

// Plain ASCII text, the usual case, is in NFC already and lower-cases A to Z only, so both
// forms are one pass over the bytes. The classes come from the same predicates the general
// path asks, so the answers cannot differ.
struct AsciiClasses {
  std::array<bool, 128> nonSpace{}, trimmed{}, manualWord{};
};

const AsciiClasses& Ascii() {
  static const AsciiClasses classes = [] {
    AsciiClasses c;
    for (char32_t cp = 0; cp < 128; ++cp) {
      c.nonSpace[cp] = !base::IsSpace(cp);
      c.trimmed[cp] = IsTrimmed(cp);
      c.manualWord[cp] = IsManualWord(cp);
    }
    return c;
  }();
  return classes;
}

bool AllASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The runs of bytes for which is_word holds, lower-cased and joined with single spaces, over out.
void JoinWordsASCII(std::string_view text, const std::array<bool, 128>& is_word, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool in_word = false;
  for (char c : text) {
    if (!is_word[static_cast<unsigned char>(c)]) {
      in_word = false;
      continue;
    }
    if (!in_word && !out.empty()) out += ' ';
    in_word = true;
    out += base::LowerASCII(c);
  }
}

std::string JoinWordsASCII(std::string_view text, const std::array<bool, 128>& is_word) {
  std::string out;
  JoinWordsASCII(text, is_word, out);
  return out;
}

void CanonicalASCII(std::string_view text, std::string& joined) {
  const AsciiClasses& ascii = Ascii();
  JoinWordsASCII(text, ascii.nonSpace, joined);
  size_t begin = 0, end = joined.size();
  while (begin < end && ascii.trimmed[static_cast<unsigned char>(joined[begin])]) ++begin;
  while (end > begin && ascii.trimmed[static_cast<unsigned char>(joined[end - 1])]) --end;
  joined.erase(end);
  joined.erase(0, begin);
}

}  // namespace

std::string canonicalLower(std::string_view text) {
  return base::NormalizeNFC(base::ToLowerSimple(base::NormalizeNFC(text)));
}

std::string Canonical(std::string_view text) {
  std::string out;
  CanonicalInto(text, out);
  return out;
}

void CanonicalInto(std::string_view text, std::string& out) {
  if (AllASCII(text)) {
    CanonicalASCII(text, out);
  } else {
    out = CanonicalGeneral(text);
  }
}

std::string ManualPhrase(std::string_view text) {
  if (AllASCII(text)) return JoinWordsASCII(text, Ascii().manualWord);
  return ManualPhraseGeneral(text);
}

std::string CanonicalGeneral(std::string_view text) {
  const std::string joined =
      JoinWords(canonicalLower(text), [](char32_t cp) { return !base::IsSpace(cp); });
  const std::string_view s = joined;
  size_t begin = 0;
  for (base::CodePoint c : base::CodePoints(s)) {
    if (!IsTrimmed(c.cp)) break;
    begin = c.offset + c.width;
  }
  size_t end = begin;
  for (base::CodePoint c : base::CodePoints(s.substr(begin))) {
    if (!IsTrimmed(c.cp)) end = begin + c.offset + c.width;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string ManualPhraseGeneral(std::string_view text) {
  return JoinWords(canonicalLower(text), IsManualWord);
}

}  // namespace ombrel::commandtext
