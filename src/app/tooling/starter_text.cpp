#include "app/tooling/starter_text.h"

#include <fmt/format.h>

#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

bool dropped(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || base::IsFormat(cp);
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// 8-4-4-4-12 lower-case hexadecimal, version 1 to 5, variant 8, 9, a or b.
bool rfcUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hexDigit(s[i])) return false;
  }
  const char version = s[14], variant = s[19];
  return version >= '1' && version <= '5' &&
         (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace

std::string normaliseStarterText(std::string_view text, size_t maxRunes) {
  const std::string folded = base::NormalizeNFKC(base::ToValidUtf8(text));
  std::string out;
  bool pendingSpace = false;
  size_t runes = 0;
  for (const base::CodePoint c : base::CodePoints(folded)) {
    if (dropped(c.cp)) continue;
    if (base::IsSpace(c.cp)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) {
      if (runes == maxRunes) break;
      out.push_back(' ');
      ++runes;
      pendingSpace = false;
    }
    if (runes == maxRunes) break;
    base::AppendUtf8(out, c.cp);
    ++runes;
  }
  return std::string(base::TrimUnicodeSpace(out));
}

std::string starterPhraseKey(std::string_view text) {
  const std::string folded =
      base::ToLowerSimple(base::NormalizeNFKC(base::ToValidUtf8(base::TrimUnicodeSpace(text))));
  std::string out;
  bool pendingSpace = false;
  for (const base::CodePoint c : base::CodePoints(folded)) {
    const bool kept = base::IsLetter(c.cp) || base::IsNumber(c.cp) || c.cp == '{' || c.cp == '}';
    if (!kept) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    base::AppendUtf8(out, c.cp);
  }
  return out;
}

std::string starterEntryID(std::string_view requestID, int n) {
  const std::string id = base::TrimLower(requestID);
  if (!rfcUUID(id) || n < 1 || n > kStarterMaxMappings) return "";
  return fmt::format("starter:{}:{:02d}", id, n);
}

}  // namespace ombrel::app
