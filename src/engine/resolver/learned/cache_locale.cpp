#include "engine/resolver/learned/cache_locale.h"

#include <array>
#include <utility>

#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

// The speech-language catalogue: language code and its locale.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCatalogue{{
    {"en", "en-US"},
    {"fr", "fr-FR"},
    {"es", "es-ES"},
    {"de", "de-DE"},
    {"it", "it-IT"},
    {"pt", "pt-BR"},
}};

}  // namespace

std::string CatalogueLocaleOf(std::string_view tag) {
  // A cache load asks this of every entry, nearly always with the same tag: the last answer of
  // this thread is kept.
  thread_local std::string lastTag, lastLocale;
  thread_local bool answered = false;
  if (answered && tag == lastTag) return lastLocale;
  std::string lang = base::TrimLower(tag);
  if (size_t cut = lang.find_first_of("-_"); cut != std::string::npos) lang.resize(cut);
  std::string found;
  for (const auto& [code, locale] : kCatalogue) {
    if (lang == code) {
      found = std::string(locale);
      break;
    }
  }
  lastTag.assign(tag);
  lastLocale = found;
  answered = true;
  return found;
}

std::string CatalogueLocaleOrEnglish(std::string_view tag) {
  std::string locale = CatalogueLocaleOf(tag);
  return locale.empty() ? std::string(kEnglishLocale) : locale;
}

std::string cacheSpeechLocale(std::string_view tag) {
  // A loaded entry holds a catalogue locale already (the cleaning stored it), which is its own
  // answer: asked several times of every entry of a load, this is most of its calls.
  for (const auto& entry : kCatalogue) {
    if (tag == entry.second) return std::string(tag);
  }
  if (base::TrimUnicodeSpace(tag).empty()) return std::string(kEnglishLocale);
  return CatalogueLocaleOf(tag);
}

std::string cacheLocaleWithFallback(std::string_view tag, std::string_view fallback) {
  if (!base::TrimUnicodeSpace(tag).empty()) return cacheSpeechLocale(tag);
  return cacheSpeechLocale(fallback);
}

}  // namespace ombrel::resolver
