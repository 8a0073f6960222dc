// Small text helpers of the account service's rules (blank texts, substrings).
#pragma once

#include <string>
#include <string_view>

#include "base/text/trim.h"

namespace ombrel::app::auth_text {

inline bool Blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

inline bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The first of the texts that is not blank, trimmed; empty when all are.
template <typename... T>
std::string FirstNonBlank(const T&... texts) {
  std::string out;
  ((out.empty() ? (void)(out = base::TrimmedUnicode(texts)) : (void)0), ...);
  return out;
}

}  // namespace ombrel::app::auth_text
