#include "engine/resolver/text_util.h"

#include <algorithm>

#include "base/text/ascii.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {

std::string Lower(std::string_view s) { return base::ToLowerSimple(s); }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Over a common ASCII start the texts fold byte by byte, without the two copies: ASCII maps
  // within ASCII and every code point to one, so a difference there, or a different length
  // after an ASCII start that covers the shorter text, is a difference of the folded texts.
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x | y) >= 0x80) return base::ToLowerSimple(a) == base::ToLowerSimple(b);
    if (base::LowerASCII(a[i]) != base::LowerASCII(b[i])) return false;
  }
  return a.size() == b.size();
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t word = std::string_view::npos;
  for (base::CodePoint c : base::CodePoints(s)) {
    if (base::IsSpace(c.cp)) {
      if (word != std::string_view::npos) out.push_back(s.substr(word, c.offset - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = c.offset;
    }
  }
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

std::vector<std::string> SplitSpaces(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t sp = s.find(' ', start);
    if (sp == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, sp - start));
    start = sp + 1;
  }
}

std::string JoinSpaces(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i];
  }
  return out;
}

}  // namespace ombrel::resolver
