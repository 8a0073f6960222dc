
#include "base/trim.h"
// Small text helpers of the account service's rules (trimming, case, substrings).
#pragma once

#include <string>
#include <string_view>


namespace ombrel::app::auth_text {

inline std::string Trim(std::string_view s) { return std::string(base::TrimUnicodeSpace(s)); }
inline bool Blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

// ASCII lower case: the rules compare fixed ASCII words.
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The first of the texts that is not blank, trimmed; empty when all are.
template <typename... T>
std::string FirstNonBlank(const T&... texts) {
  std::string out;
  ((out.empty() ? (void)(out = Trim(texts)) : (void)0), ...);
  return out;
}

}  // namespace ombrel::app::auth_text
