#include "engine/pipeline/core/profile_normalise.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text/trim.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

struct CatalogueLanguage {
  std::string_view code;
  std::string_view locale;
};

// The six speech languages and their locales.
constexpr std::array<CatalogueLanguage, 6> kLanguages{{
    {"en", "en-US"},
    {"fr", "fr-FR"},
    {"es", "es-ES"},
    {"de", "de-DE"},
    {"it", "it-IT"},
    {"pt", "pt-BR"},
}};

constexpr std::string_view kDefaultLocale = "en-US";

}  // namespace

std::optional<std::string> catalogueLocale(std::string_view tag) {
  std::string t = base::TrimmedLowerASCII(tag);
  size_t cut = t.find_first_of("-_");
  if (cut != std::string::npos) t.resize(cut);
  for (const auto& lang : kLanguages) {
    if (lang.code == t) return std::string(lang.locale);
  }
  return std::nullopt;
}

std::string catalogueLocaleOrDefault(std::string_view tag) {
  return catalogueLocale(tag).value_or(std::string(kDefaultLocale));
}

PipelineProfileConfiguration normalisePipelineProfileConfiguration(PipelineProfileConfiguration c) {
  c.ProfileID = base::TrimmedUnicode(c.ProfileID);
  c.ProfileName = base::TrimmedUnicode(c.ProfileName);
  c.GameID = base::TrimmedUnicode(c.GameID);
  c.GameName = base::TrimmedUnicode(c.GameName);
  c.PersonalityID = base::TrimmedUnicode(c.PersonalityID);
  c.ActiveBindingSetID = base::TrimmedUnicode(c.ActiveBindingSetID);
  c.ResponseLocale = catalogueLocaleOrDefault(c.ResponseLocale);
  c.SystemResponseLocale = catalogueLocaleOrDefault(c.SystemResponseLocale);
  c.BindingExecutionTimings = NormaliseBindingExecutionTimings(c.BindingExecutionTimings);
  // The runs are values: this copy (steps and key lists included) is the pipeline's own.
  if (!c.SequencesEnabled) c.SequenceRuns.clear();
  c.SequenceInterruptionMode = normaliseSequenceInterruptionMode(c.SequenceInterruptionMode);
  return c;
}

BindingCatalogue GatewayBindingsForSpeechLocale(const BindingCatalogue& catalogue,
                                                std::string_view speechLocale) {
  BindingCatalogue out;
  if (catalogue.empty()) return out;
  const std::string locale = catalogueLocaleOrDefault(speechLocale);
  for (const auto& [action, entry] : catalogue) {
    if (!entry.is_object() || !entry.contains("translations")) {
      out.emplace(action, entry);
      continue;
    }
    nlohmann::json copy = entry;
    copy.erase("translations");
    if (locale != kDefaultLocale) {
      const nlohmann::json& translations = entry["translations"];
      if (translations.is_object()) {
        auto it = translations.find(locale);
        if (it != translations.end() && it->is_string()) {
          std::string text = base::TrimmedUnicode(it->get<std::string>());
          if (!text.empty()) copy["translations"] = nlohmann::json{{locale, text}};
        }
      }
    }
    out.emplace(action, std::move(copy));
  }
  return out;
}

}  // namespace ombrel::engine
