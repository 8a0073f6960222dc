#include "base/text/unicode.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"


#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace ombrel::base {
namespace {

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool IsASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string Normalize(std::string_view s, utf8proc_option_t options) {
  // Plain ASCII is already in every composed form: no code point of it decomposes or composes.
  if (IsASCII(s)) return std::string(s);
  // utf8proc refuses invalid input; repairing it first keeps normalisation total.
  std::string valid = ToValidUtf8(s);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   utf8proc_ssize_t(valid.size()), &out, options);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  // On valid input the only failures left are allocation failures.
  if (n < 0) throw std::bad_alloc();
  if (n == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(out), size_t(n));
}

template <typename Map>
std::string MapCodePoints(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (CodePoint c : CodePoints(s)) AppendUtf8(out, map(c.cp));
  return out;
}

constexpr bool InCategoryRange(GeneralCategory c, GeneralCategory first, GeneralCategory last) {
  return c >= first && c <= last;
}

static_assert(int(GeneralCategory::Co) == UTF8PROC_CATEGORY_CO &&
              int(GeneralCategory::Lu) == UTF8PROC_CATEGORY_LU &&
              int(GeneralCategory::Zs) == UTF8PROC_CATEGORY_ZS);

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  constexpr DecodedRune kInvalid{kReplacementChar, 1};
  if (s.empty()) return {kReplacementChar, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1};

  // Width and the allowed range of the second byte, which rules out overlong forms, surrogates
  // and values above U+10FFFF.
  size_t width;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (s.size() < width) return kInvalid;
  if (b(1) < lo || b(1) > hi) return kInvalid;
  for (size_t i = 2; i < width; ++i) {
    if (!IsContinuation(b(i))) return kInvalid;
  }
  char32_t cp = b0 & (0x7F >> width);
  for (size_t i = 1; i < width; ++i) cp = cp << 6 | (b(i) & 0x3F);
  return {cp, width};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > kMaxCodePoint || IsSurrogate(cp)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string EncodeUtf8(char32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s.substr(i));
    // A width of 1 with U+FFFD is an invalid byte; the encoded U+FFFD itself is three bytes.
    if (r.cp == kReplacementChar && r.width == 1) return false;
    i += r.width;
  }
  return true;
}

size_t CodePointCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s.substr(i)).width) ++n;
  return n;
}

std::string ToValidUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  return MapCodePoints(s, [](char32_t cp) { return cp; });
}

std::string NormalizeNFC(std::string_view s) {
  return Normalize(s, utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
}

std::string NormalizeNFKC(std::string_view s) {
  return Normalize(s, utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
}

bool IsNormalizedNFC(std::string_view s) { return IsValidUtf8(s) && NormalizeNFC(s) == s; }

char32_t SimpleLower(char32_t cp) {
  if (cp > kMaxCodePoint) return cp;
  return char32_t(utf8proc_tolower(utf8proc_int32_t(cp)));
}

char32_t SimpleUpper(char32_t cp) {
  if (cp > kMaxCodePoint) return cp;
  // utf8proc upper-cases the sharp s to U+1E9E; Unicode's simple mapping leaves it alone. It is
  // the only code point where the two differ.
  if (cp == 0xDF) return cp;
  return char32_t(utf8proc_toupper(utf8proc_int32_t(cp)));
}

std::string ToLowerSimple(std::string_view s) {
  // In ASCII the simple lower-case mapping moves A to Z only.
  if (IsASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return MapCodePoints(s, SimpleLower);
}
std::string ToUpperSimple(std::string_view s) { return MapCodePoints(s, SimpleUpper); }

bool EqualFoldSimple(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Over a common ASCII start the texts fold byte by byte, without the two copies: ASCII maps
  // within ASCII and every code point to one, so a difference there, or a different length
  // after an ASCII start that covers the shorter text, is a difference of the folded texts.
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x | y) >= 0x80) return ToLowerSimple(a) == ToLowerSimple(b);
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return a.size() == b.size();
}

GeneralCategory GetGeneralCategory(char32_t cp) {
  if (cp > kMaxCodePoint) return GeneralCategory::Cn;
  return GeneralCategory(utf8proc_category(utf8proc_int32_t(cp)));
}

std::string_view GeneralCategoryCode(GeneralCategory c) {
  static constexpr std::string_view kCodes[] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps",
      "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co",
  };
  return kCodes[size_t(c)];
}

bool IsLetter(char32_t cp) {
  return InCategoryRange(GetGeneralCategory(cp), GeneralCategory::Lu, GeneralCategory::Lo);
}
bool IsUpper(char32_t cp) { return GetGeneralCategory(cp) == GeneralCategory::Lu; }
bool IsLower(char32_t cp) { return GetGeneralCategory(cp) == GeneralCategory::Ll; }
bool IsMark(char32_t cp) {
  return InCategoryRange(GetGeneralCategory(cp), GeneralCategory::Mn, GeneralCategory::Me);
}
bool IsNumber(char32_t cp) {
  return InCategoryRange(GetGeneralCategory(cp), GeneralCategory::Nd, GeneralCategory::No);
}
bool IsDigit(char32_t cp) { return GetGeneralCategory(cp) == GeneralCategory::Nd; }
bool IsPunct(char32_t cp) {
  return InCategoryRange(GetGeneralCategory(cp), GeneralCategory::Pc, GeneralCategory::Po);
}
bool IsSymbol(char32_t cp) {
  return InCategoryRange(GetGeneralCategory(cp), GeneralCategory::Sm, GeneralCategory::So);
}
bool IsControl(char32_t cp) { return GetGeneralCategory(cp) == GeneralCategory::Cc; }
bool IsFormat(char32_t cp) { return GetGeneralCategory(cp) == GeneralCategory::Cf; }

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string TrimLower(std::string_view s) { return ToLowerSimple(TrimUnicodeSpace(s)); }

}  // namespace ombrel::base
