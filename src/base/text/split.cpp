#include "base/text/split.h"

#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::base {

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::vector<std::string> SplitTrimmed(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    const std::string_view part =
        TrimUnicodeSpace(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!part.empty()) parts.emplace_back(part);
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::vector<std::string> SplitSpaces(std::string_view s) {
  if (s.empty()) return {};
  return Split(s, ' ');
}

std::vector<std::string_view> Runs(std::string_view s, bool (*keep)(char32_t)) {
  std::vector<std::string_view> out;
  size_t run = std::string_view::npos;
  for (CodePoint c : CodePoints(s)) {
    if (!keep(c.cp)) {
      if (run != std::string_view::npos) out.push_back(s.substr(run, c.offset - run));
      run = std::string_view::npos;
    } else if (run == std::string_view::npos) {
      run = c.offset;
    }
  }
  if (run != std::string_view::npos) out.push_back(s.substr(run));
  return out;
}

std::vector<std::string_view> Fields(std::string_view s) {
  return Runs(s, [](char32_t cp) { return !IsSpace(cp); });
}

std::vector<std::string_view> FieldsASCII(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    const size_t start = s.find_first_not_of(kSpace, at);
    if (start == std::string_view::npos) return out;
    size_t end = s.find_first_of(kSpace, start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    at = end;
  }
}

std::string JoinText(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace ombrel::base
