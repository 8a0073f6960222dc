
#include "base/text/trim.h"
// Unicode text in UTF-8: decoding and encoding with the usual recovery rules, normalisation,
// simple case mapping and general categories (Unicode data from utf8proc).
//
// Invalid UTF-8 never fails and never crashes here: wherever text is decoded, each byte that does
// not start a well-formed sequence (overlong forms, surrogates, values above U+10FFFF, cut-off
// sequences) stands for one U+FFFD and is skipped alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>


namespace ombrel::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// --- Decoding and encoding ---

struct DecodedRune {
  char32_t cp;   // U+FFFD for an invalid byte (and for empty input)
  size_t width;  // bytes consumed: 1..4; 1 for an invalid byte; 0 for empty input
};

// The first code point of s.
DecodedRune DecodeRune(std::string_view s);

// Iterates the code points of a text: for (CodePoint c : CodePoints(s)).
struct CodePoint {
  char32_t cp;
  size_t offset;  // byte offset in the text
  size_t width;
};

class CodePoints {
 public:
  explicit CodePoints(std::string_view s) : s_(s) {}

  class Iterator {
   public:
    using value_type = CodePoint;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(std::string_view s, size_t pos) : s_(s), pos_(pos) {}
    CodePoint operator*() const {
      DecodedRune r = DecodeRune(s_.substr(pos_));
      return {r.cp, pos_, r.width};
    }
    Iterator& operator++() {
      pos_ += DecodeRune(s_.substr(pos_)).width;
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.pos_ == b.pos_; }

   private:
    std::string_view s_;
    size_t pos_ = 0;
  };

  Iterator begin() const { return {s_, 0}; }
  Iterator end() const { return {s_, s_.size()}; }

 private:
  std::string_view s_;
};

// Appends cp as UTF-8; a surrogate or a value above U+10FFFF appends U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);
std::string EncodeUtf8(char32_t cp);

bool IsValidUtf8(std::string_view s);
// Code points in s, each invalid byte counting as one.
size_t CodePointCount(std::string_view s);
// s with each invalid byte replaced by U+FFFD; valid text comes back unchanged.
std::string ToValidUtf8(std::string_view s);

// --- Normalisation (invalid bytes become U+FFFD first) ---

std::string NormalizeNFC(std::string_view s);
std::string NormalizeNFKC(std::string_view s);
// Valid UTF-8 already in NFC.
bool IsNormalizedNFC(std::string_view s);

// --- Simple (one-to-one) case mapping, without regard to language or context ---

char32_t SimpleLower(char32_t cp);
char32_t SimpleUpper(char32_t cp);
// Every code point mapped by SimpleLower / SimpleUpper; invalid bytes become U+FFFD.
std::string ToLowerSimple(std::string_view s);
std::string ToUpperSimple(std::string_view s);
// a and b equal once both are mapped by ToLowerSimple (no language rules: "straße" is not
// "STRASSE"), answered without copies over an ASCII start.
bool EqualFoldSimple(std::string_view a, std::string_view b);

// --- General categories ---

enum class GeneralCategory {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps,
  Pe, Pi, Pf, Po, Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co,
};

// Cn for unassigned code points and for values beyond U+10FFFF.
GeneralCategory GetGeneralCategory(char32_t cp);
// The two-letter code ("Lu", "Cf", ...).
std::string_view GeneralCategoryCode(GeneralCategory c);

bool IsLetter(char32_t cp);   // L*
bool IsUpper(char32_t cp);    // Lu
bool IsLower(char32_t cp);    // Ll
bool IsMark(char32_t cp);     // M*
bool IsNumber(char32_t cp);   // N*
bool IsDigit(char32_t cp);    // Nd
bool IsPunct(char32_t cp);    // P*
bool IsSymbol(char32_t cp);   // S*
bool IsControl(char32_t cp);  // Cc only
bool IsFormat(char32_t cp);   // Cf
// White space as trimming and word splitting understand it: TAB, LF, VT, FF, CR, space, U+0085,
// U+00A0 and the other White_Space characters (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
bool IsSpace(char32_t cp);

// TrimUnicodeSpace, then ToLowerSimple.
std::string TrimLower(std::string_view s);

}  // namespace ombrel::base
