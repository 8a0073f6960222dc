#include "engine/pipeline_text.h"

#include <cctype>

#include "base/unicode.h"

namespace ombrel::engine {

std::string pipelineTrim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    base::DecodedRune r = base::DecodeRune(s.substr(begin));
    if (!base::IsSpace(r.cp) || r.cp == base::kReplacementChar) break;
    begin += r.width;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    base::DecodedRune r = base::DecodeRune(s.substr(start, end - start));
    if (r.width != end - start || !base::IsSpace(r.cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string pipelineTrimLower(std::string_view s) {
  std::string out = pipelineTrim(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace ombrel::engine
