#include "engine/commandtext/command_text.h"

#include <vector>

#include "base/unicode.h"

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

}  // namespace

std::string canonicalLower(std::string_view text) {
  return base::NormalizeNFC(base::ToLowerSimple(base::NormalizeNFC(text)));
}

std::string Canonical(std::string_view text) {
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

std::string ManualPhrase(std::string_view text) {
  return JoinWords(canonicalLower(text), [](char32_t cp) {
    return base::IsLetter(cp) || base::IsMark(cp) || base::IsNumber(cp);
  });
}

}  // namespace ombrel::commandtext
