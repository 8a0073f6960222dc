#include "engine/pipeline/listening/transcript_cleanup.h"

#include <vector>

#include "base/text/split.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::engine {
namespace {

bool isToggleWord(const std::string& w) {
  return w == "on" || w == "up" || w == "off" || w == "down" || w == "power";
}
bool isShield(const std::string& w) { return w == "shield" || w == "shields"; }

bool isWordChar(char32_t cp) {
  return base::IsLetter(cp) || base::IsNumber(cp) || base::IsMark(cp) || cp == U'_';
}

// The last code point of s (s not empty).
char32_t lastCodePoint(std::string_view s) {
  size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return base::DecodeRune(s.substr(start)).cp;
}

// Separators removed after a stripped wake phrase.
bool isWakeSeparator(char c) {
  switch (c) {
    case ' ': case '\t': case ',': case '.': case ':': case ';': case '!': case '?': case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string cleanCommonSTTCommandArtifacts(std::string_view text) {
  std::vector<std::string> written;
  for (std::string_view word : base::Fields(text)) written.emplace_back(word);
  std::vector<std::string> w;
  w.reserve(written.size());
  for (const auto& word : written) w.push_back(base::ToLowerSimple(word));
  if (w.empty()) return {};

  bool applied = false;
  auto n = [&] { return w.size(); };
  auto dropFront = [&](size_t k) {
    w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(k));
    applied = true;
  };
  auto replaceFront = [&](size_t k, const std::string& by) {
    w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(k));
    w.insert(w.begin(), by);
    applied = true;
  };

  if (n() >= 2 && (w[0] == "she" || w[0] == "see") && isShield(w[1])) dropFront(1);
  if (n() >= 4 && w[0] == "u" && w[1] == "shape" && isShield(w[2])) dropFront(2);
  if (n() >= 3 && w[0] == "ud" && isShield(w[1])) dropFront(1);
  if (n() >= 3 && w[0] == "on" && isShield(w[1]) && w[2] == "off") replaceFront(2, "shields");
  if (n() >= 3 && w[0] == "shape" && w[1] == "shaded" && isToggleWord(w[2])) {
    replaceFront(2, "shields");
  }
  if (n() >= 2 && (w[0] == "uled" || w[0] == "uld") && isToggleWord(w[1])) {
    replaceFront(1, "shields");
  }
  if (n() >= 2 && w[0] == "field" && isToggleWord(w[1])) replaceFront(1, "shields");
  if (n() >= 2 && (w[0] == "'d" || w[0] == "'s" || w[0] == "d" || w[0] == "s") &&
      isToggleWord(w[1])) {
    replaceFront(1, "shields");
  }
  if (n() >= 2 && w[0] == "shield" && isToggleWord(w[1])) replaceFront(1, "shields");
  if (n() >= 3 && w[1] == "landing" && w[2] == "gear") {
    if (w[0] == "er") replaceFront(1, "lower");
    else if (w[0] == "le" || w[0] == "togle") replaceFront(1, "toggle");
  }

  return base::JoinText(applied ? w : written, " ");
}

bool hasCaseInsensitivePrefix(std::string_view text, std::string_view prefix,
                              size_t* matchedBytes) {
  size_t pos = 0;
  for (base::CodePoint p : base::CodePoints(prefix)) {
    if (pos >= text.size()) return false;
    base::DecodedRune t = base::DecodeRune(text.substr(pos));
    if (base::SimpleLower(t.cp) != base::SimpleLower(p.cp)) return false;
    pos += t.width;
  }
  if (matchedBytes) *matchedBytes = pos;
  return true;
}

std::pair<std::string, bool> trimWakeWordPrefix(std::string_view text, std::string_view phrase) {
  phrase = base::TrimUnicodeSpace(phrase);
  if (phrase.empty()) return {std::string(text), false};
  size_t matched = 0;
  if (!hasCaseInsensitivePrefix(text, phrase, &matched)) return {std::string(text), false};
  // A phrase that ends in a word character must not run on into the next letters.
  if (matched < text.size() && isWordChar(lastCodePoint(phrase)) &&
      isWordChar(base::DecodeRune(text.substr(matched)).cp)) {
    return {std::string(text), false};
  }
  std::string_view rest = text.substr(matched);
  while (!rest.empty() && isWakeSeparator(rest.front())) rest.remove_prefix(1);
  return {std::string(base::TrimUnicodeSpace(rest)), true};
}

}  // namespace ombrel::engine
