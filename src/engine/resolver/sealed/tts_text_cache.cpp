#include "engine/resolver/sealed/tts_text_cache.h"

#include <algorithm>

#include "base/text/trim.h"
#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "engine/resolver/learned/cache_locale.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

std::vector<std::string> SortedMembers(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    std::string_view t = base::TrimUnicodeSpace(id);
    if (!t.empty()) out.emplace_back(t);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::string ttsVariantPromptHash(std::string_view text) {
  std::string_view t = base::TrimUnicodeSpace(text);
  if (t.empty()) return {};
  return base::Sha256Hex(t);
}

std::string ttsVariantContextPromptHash(std::string_view personality_prompt,
                                        std::string_view response_locale, bool allow_longer) {
  std::string text(base::TrimUnicodeSpace(personality_prompt));
  if (allow_longer) text += "\n[ombrel:allow-longer-responses]";
  std::string locale = CatalogueLocaleOrEnglish(response_locale);
  if (locale != kEnglishLocale) text += "\n[ombrel:speech-locale=" + locale + "]";
  return ttsVariantPromptHash(text);
}

std::string ttsProducerMembershipHash(const std::vector<std::string>& producer_policy_ids,
                                      const std::vector<std::string>& output_producer_policy_ids) {
  std::vector<std::string> producers = SortedMembers(producer_policy_ids);
  std::vector<std::string> outputs = SortedMembers(output_producer_policy_ids);
  if (producers.empty() || outputs.empty()) return {};
  base::JsonWriter w;
  w.BeginArray();
  for (const auto* list : {&producers, &outputs}) {
    w.BeginArray();
    for (const std::string& id : *list) w.String(id);
    w.EndArray();
  }
  w.EndArray();
  auto bytes = w.Finish();
  if (!bytes) return {};
  return base::Sha256Hex(*bytes);
}

std::string normalizeTTSProvider(std::string_view provider) {
  std::string p = base::TrimLower(provider);
  return p.empty() ? "default" : p;
}

}  // namespace ombrel::resolver
