// Blank trimming for values read from the wire.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::gateway {

inline std::string_view TrimView(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}
inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

}  // namespace ombrel::gateway
