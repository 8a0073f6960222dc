// The languages the system can hear and speak. Every language tag from settings, profiles, the
// UI, voices or the gateway is reduced here to one of six codes. Constant data only: safe from
// any thread.
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::speechlang {

struct Language {
  std::string Code;        // JSON "code": two lower-case letters
  std::string Locale;      // JSON "locale": language, "-", region
  std::string Name;        // JSON "name": the English name
  std::string NativeName;  // JSON "nativeName"
};

// In catalogue order; the order is part of the contract, the first entry is the default.
extern const std::array<Language, 6> SupportedLanguages;

// A short spoken "ready" sentence per language code.
extern const std::map<std::string, std::string> Greetings;

struct Normalized {
  std::string code;  // empty when !ok
  bool ok = false;
};

// The catalogue code of the tag's language: trimmed, lower-cased, cut before the first "-" or
// "_", then compared exactly with the six codes.
Normalized Normalize(std::string_view tag);
// Normalize's code, or "en" for a tag that is no supported language.
std::string NormalizeOrDefault(std::string_view tag);

struct Lookup {
  Language language;  // empty when !ok
  bool ok = false;
};

Lookup Get(std::string_view tag);

// The tag's locale, or "en-US" for a tag that is not a supported language.
std::string Locale(std::string_view tag);

// Whether any entry of tags names the same supported language as tag.
bool Supports(std::span<const std::string> tags, std::string_view tag);

}  // namespace ombrel::speechlang
