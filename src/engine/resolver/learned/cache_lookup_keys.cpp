#include "engine/resolver/learned/cache_lookup_keys.h"

#include "base/text/unicode.h"
#include "base/text/trim.h"
#include "engine/commandtext/command_text.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/cachefile/context_hash.h"

namespace ombrel::resolver {
namespace {

constexpr char kNul = '\0';

std::string LocaleParts(std::string_view speech_locale, std::string_view response_locale) {
  std::string out;
  out += kNul;
  out += "input-locale:";
  out += cacheSpeechLocale(speech_locale);
  out += kNul;
  out += "response-locale:";
  out += cacheLocaleWithFallback(response_locale, speech_locale);
  return out;
}

}  // namespace

std::string correctionKey(std::string_view canonical_phrase, std::string_view input_policy_id) {
  std::string key(canonical_phrase);
  key += kNul;
  key += "input-policy:";
  key += base::TrimUnicodeSpace(input_policy_id);
  return key;
}

std::string localizedCacheLookupKey(std::string_view phrase, std::string_view set,
                                    std::string_view speech_locale,
                                    std::string_view response_locale) {
  std::string key(phrase);
  key += kNul;
  key += set;
  key += LocaleParts(speech_locale, response_locale);
  return key;
}

std::string contextualCacheLookupKey(std::string_view phrase, std::string_view set,
                                     std::string_view previous_action,
                                     std::string_view previous_phrase) {
  std::string key(phrase);
  key += kNul;
  key += set;
  key += kNul;
  key += "before:";
  key += base::TrimUnicodeSpace(previous_action);
  if (!previous_phrase.empty()) {
    key += kNul;
    key += "phrase:";
    key += previous_phrase;
  }
  return key;
}

std::string localizedContextualCacheLookupKey(std::string_view phrase, std::string_view set,
                                              std::string_view previous_action,
                                              std::string_view previous_phrase,
                                              std::string_view speech_locale,
                                              std::string_view response_locale) {
  return contextualCacheLookupKey(phrase, set, previous_action, previous_phrase) +
         LocaleParts(speech_locale, response_locale);
}

bool cacheEntryIsContextual(const CacheEntry& entry) {
  return entry.Contextual ||
         (!entry.BeforeActionID.empty() && !base::TrimUnicodeSpace(entry.BeforeActionID).empty());
}

std::string cacheEntryResponseLocale(const CacheEntry& entry) {
  return cacheLocaleWithFallback(entry.ResponseLocale, cacheSpeechLocale(entry.SpeechLocale));
}

std::string cacheEntryLookupKey(const CacheEntry& entry) {
  return cacheEntryLookupKey(entry, commandtext::Canonical(entry.Phrase));
}

std::string cacheEntryLookupKey(const CacheEntry& entry, std::string_view phrase) {
  std::string key;
  appendCacheEntryLookupKey(key, entry, phrase);
  return key;
}

void appendCacheEntryLookupKey(std::string& key, const CacheEntry& entry, std::string_view phrase) {
  // The entry's locales are normalised already, so the key builders leave them as they are.
  std::string speech = cacheSpeechLocale(entry.SpeechLocale);
  std::string response = cacheEntryResponseLocale(entry);
  if (cacheEntryIsContextual(entry)) {
    key += contextualCacheLookupKey(phrase, entry.BindingSetID, entry.BeforeActionID,
                                    commandtext::Canonical(entry.BeforePhrase));
  } else {
    key.reserve(key.size() + phrase.size() + entry.BindingSetID.size() + speech.size() + response.size() + 34);
    key += phrase;
    key += kNul;
    key += entry.BindingSetID;
  }
  key += kNul;
  key += "input-locale:";
  key += speech;
  key += kNul;
  key += "response-locale:";
  key += response;
}

bool cacheEntryMatchesLocales(const CacheEntry& entry, std::string_view speech_locale,
                              std::string_view response_locale) {
  std::string speech = cacheSpeechLocale(entry.SpeechLocale);
  std::string response = cacheEntryResponseLocale(entry);
  return !speech.empty() && !response.empty() && speech == cacheSpeechLocale(speech_locale) &&
         response == cacheLocaleWithFallback(response_locale, speech_locale);
}

std::string translationFingerprintForLocale(std::string_view locale,
                                            const ContextHashInput& input) {
  std::string normalised = cacheSpeechLocale(locale);
  if (normalised.empty() || normalised == kEnglishLocale) return {};
  auto it = input.TranslationFingerprints.find(normalised);
  if (it == input.TranslationFingerprints.end()) return {};
  return std::string(base::TrimUnicodeSpace(it->second));
}

bool cacheEntryLocalIndexable(const CacheEntry& entry, const base::Time& now) {
  return cacheEntryLocalIndexable(entry, now, commandtext::Canonical(entry.Phrase));
}

bool cacheEntryLocalIndexable(const CacheEntry& entry, const base::Time& now, std::string_view canonical_phrase) {
  if (canonical_phrase.empty()) return false;
  if (!base::TrimUnicodeSpace(entry.SpeechLocale).empty() && cacheSpeechLocale(entry.SpeechLocale).empty()) {
    return false;
  }
  if (!base::TrimUnicodeSpace(entry.ResponseLocale).empty() && cacheEntryResponseLocale(entry).empty()) {
    return false;
  }
  if (base::EqualFoldSimple(base::TrimUnicodeSpace(entry.EntryKind), "alias") && base::TrimUnicodeSpace(entry.Source).empty()) {
    return false;
  }
  if (!base::EqualFoldSimple(base::TrimUnicodeSpace(entry.Source), "starter_generated")) return true;
  return !entry.ExpiresAt.IsZero() && entry.ExpiresAt > now;
}

bool cacheEntryMatchesPreviousContext(const CacheEntry& entry,
                                      const engine::PreviousActionContext* previous) {
  if (!cacheEntryIsContextual(entry) || !previous) return false;
  if (base::TrimUnicodeSpace(entry.BeforeActionID) != base::TrimUnicodeSpace(previous->ActionID)) return false;
  std::string previous_phrase = commandtext::Canonical(previous->Phrase);
  if (previous_phrase.empty()) return false;
  std::string before = commandtext::Canonical(entry.BeforePhrase);
  return before.empty() || before == previous_phrase;
}

}  // namespace ombrel::resolver
