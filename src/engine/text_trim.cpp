#include "engine/text_trim.h"

#include "base/unicode.h"

namespace ombrel::engine {

std::string_view TrimSpace(std::string_view s) {
  size_t begin = s.size();
  size_t end = 0;
  for (base::CodePoint c : base::CodePoints(s)) {
    if (base::IsSpace(c.cp)) continue;  // an invalid byte decodes to U+FFFD, not a space
    if (begin == s.size()) begin = c.offset;
    end = c.offset + c.width;
  }
  if (begin >= end) return {};
  return s.substr(begin, end - begin);
}

}  // namespace ombrel::engine
