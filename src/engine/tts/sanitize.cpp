#include "engine/tts/sanitize.h"

#include "base/text/unicode.h"

namespace ombrel::tts {
namespace {

constexpr size_t kMaxTagChars = 64;

bool IsSymbol(char32_t c) {
  switch (c) {
    case '*': case '/': case '\\': case '#': case '`': case '_': case '~':
    case '|': case '[': case ']': case '{': case '}': case '<': case '>':
      return true;
    default:
      return false;
  }
}

// The byte length of the bracketed span that starts at s[0], or 0 when none does.
size_t TagLength(std::string_view s) {
  char32_t close;
  if (s.front() == '<') {
    close = '>';
  } else if (s.front() == '[') {
    close = ']';
  } else {
    return 0;
  }
  size_t chars = 0;
  size_t at = 1;
  while (at < s.size()) {
    base::DecodedRune r = base::DecodeRune(s.substr(at));
    if (r.cp == close) return chars > 0 ? at + r.width : 0;
    if (r.cp == '\r' || r.cp == '\n' || ++chars > kMaxTagChars) return 0;
    at += r.width;
  }
  return 0;
}

}  // namespace

std::string SanitizeSpeechText(std::string_view text) {
  text = base::TrimUnicodeSpace(text);
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;  // a white-space run waits for the next word
  auto space = [&] { pending_space = !out.empty(); };
  size_t at = 0;
  while (at < text.size()) {
    std::string_view rest = text.substr(at);
    if (size_t tag = TagLength(rest)) {
      space();
      at += tag;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(rest);
    if (base::IsSpace(r.cp) || IsSymbol(r.cp)) {
      space();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(rest.substr(0, r.width));  // the original bytes, invalid ones included
    }
    at += r.width;
  }
  return out;
}

}  // namespace ombrel::tts
