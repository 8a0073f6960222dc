// ASCII letter case for machine words (key names, button names, modes): other bytes, UTF-8
// included, are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::base {

inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace ombrel::base
