#include "engine/commandtext/trim.h"

#include "base/unicode.h"

namespace ombrel::commandtext {

std::string_view TrimSpace(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (base::CodePoint c : base::CodePoints(text)) {
    if (base::IsSpace(c.cp)) continue;
    if (begin == text.size()) begin = c.offset;
    end = c.offset + c.width;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string TrimLower(std::string_view text) { return base::ToLowerSimple(TrimSpace(text)); }

}  // namespace ombrel::commandtext
