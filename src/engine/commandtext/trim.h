// Trimming of Unicode white space, as every comparison of IDs and command texts does it.
#pragma once

#include <string>
#include <string_view>

#include "base/unicode.h"

namespace ombrel::commandtext {

// What base::IsSpace says of one ASCII byte.
inline bool IsASCIISpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// base::TrimSpace, quicker where the text ends in ASCII at both sides (nearly always: IDs,
// locales, phrases): only there may a byte be judged on its own.
inline std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && IsASCIISpace(s[begin])) ++begin;
  while (end > begin && IsASCIISpace(s[end - 1])) --end;
  if (begin == end) return s.substr(0, 0);
  if (static_cast<unsigned char>(s[begin]) >= 0x80 || static_cast<unsigned char>(s[end - 1]) >= 0x80) {
    return base::TrimSpace(s);
  }
  return s.substr(begin, end - begin);
}

inline std::string TrimLower(std::string_view s) { return base::ToLowerSimple(TrimSpace(s)); }

}  // namespace ombrel::commandtext
