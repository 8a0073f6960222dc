// The locale normal form of learned entries and lookups: every locale tag becomes the
// catalogue locale of its language ("fr", "fr-CA" -> "fr-FR"), or empty when the language is
// not one of the six the speech-language catalogue supports.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::resolver {

inline constexpr std::string_view kEnglishLocale = "en-US";

// The catalogue locale of the tag's language, or empty for an unsupported language.
std::string CatalogueLocaleOf(std::string_view tag);
// The catalogue locale of the tag's language, "en-US" when unsupported.
std::string CatalogueLocaleOrEnglish(std::string_view tag);

// A blank tag gives "en-US"; a supported language its locale; anything else "".
std::string cacheSpeechLocale(std::string_view tag);
// cacheSpeechLocale of the tag when it is not blank (even when that is ""), else of fallback.
std::string cacheLocaleWithFallback(std::string_view tag, std::string_view fallback);

}  // namespace ombrel::resolver
