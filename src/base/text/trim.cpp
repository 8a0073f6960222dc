#include "base/text/trim.h"

#include "base/text/ascii.h"
#include "base/text/unicode.h"

namespace ombrel::base {
namespace {

bool IsASCIISpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsHeaderSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view TrimASCIISpace(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && IsASCIISpace(s[begin])) ++begin;
  while (end > begin && IsASCIISpace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  // Nearly every text (IDs, locales, phrases) ends in ASCII at both sides once its ASCII white
  // space is gone: only there may a byte be judged on its own.
  const std::string_view ascii = TrimASCIISpace(s);
  if (ascii.empty()) return s.substr(0, 0);
  if (static_cast<unsigned char>(ascii.front()) < 0x80 && static_cast<unsigned char>(ascii.back()) < 0x80) {
    return ascii;
  }
  size_t begin = s.size();
  size_t end = 0;
  for (CodePoint c : CodePoints(s)) {
    if (IsSpace(c.cp)) continue;  // an invalid byte decodes to U+FFFD, not a space
    if (begin == s.size()) begin = c.offset;
    end = c.offset + c.width;
  }
  if (begin >= end) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

std::string TrimmedASCII(std::string_view s) { return std::string(TrimASCIISpace(s)); }
std::string TrimmedUnicode(std::string_view s) { return std::string(TrimUnicodeSpace(s)); }

std::string TrimmedLowerASCII(std::string_view s) { return ToLowerASCII(TrimUnicodeSpace(s)); }

std::string_view TrimLeadingJSONSpace(std::string_view s) {
  while (!s.empty() && IsJSONSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimJSONSpace(std::string_view s) {
  s = TrimLeadingJSONSpace(s);
  while (!s.empty() && IsJSONSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimHeaderValue(std::string_view s) {
  while (!s.empty() && IsHeaderSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsHeaderSpace(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace ombrel::base
