#include "engine/kws/keyword_text.h"

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/interfaces/speech_input.h"

namespace ombrel::kws {
namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

const base::Error& EmptyKeyword() {
  static const base::Error e = base::Error::New("empty keyword");
  return e;
}

const base::Error& WordNotInPhoneDictionary() {
  static const base::Error e = base::Error::New("word not found in phone dictionary");
  return e;
}

std::vector<std::string> KeywordWords(std::string_view phrase) {
  std::vector<std::string> words;
  std::string current;
  for (size_t at = 0; at < phrase.size();) {
    base::DecodedRune r = base::DecodeRune(phrase.substr(at));
    if (base::IsSpace(r.cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(phrase.substr(at, r.width));
    }
    at += r.width;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string KeywordLabel(std::string_view phrase) {
  std::vector<std::string> words = KeywordWords(phrase);
  for (std::string& w : words) w = base::ToUpperSimple(w);
  return Join(words, "_");
}

base::Result<std::string> wordToPhonemes(const PhoneDict& dict, std::string_view phrase) {
  std::vector<std::string> words = KeywordWords(phrase);
  if (words.empty()) return base::Fail(EmptyKeyword());
  std::vector<std::string> phonemes;
  for (const std::string& word : words) {
    auto it = dict.find(base::ToUpperSimple(word));
    if (it == dict.end()) {
      return base::Fail(base::WrapWithMessage(
          WordNotInPhoneDictionary(),
          "word " + base::Quote(word) + " not found in phone dictionary"));
    }
    phonemes.push_back(it->second);
  }
  return Join(phonemes, " ") + " @" + KeywordLabel(phrase);
}

std::string normalizeKeywordMatchText(std::string_view text) {
  std::string lowered = base::ToLowerSimple(base::TrimUnicodeSpace(text));
  std::string kept;
  for (char c : lowered) {
    if (c == ' ' || c == '-' || c == '@' || c == '_') {
      kept += ' ';
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      kept += c;
    }
  }
  return Join(KeywordWords(kept), " ");
}

std::string classifyDetectedKeyword(std::string_view detected, std::string_view system_word,
                                    std::string_view profile_word) {
  if (!system_word.empty() && detected.find("@" + KeywordLabel(system_word)) != std::string::npos)
    return engine::kKeywordSystem;
  if (!profile_word.empty() &&
      detected.find("@" + KeywordLabel(profile_word)) != std::string::npos)
    return engine::kKeywordProfile;
  // The runtime reports the label without its "@" ("HEY_JARVIS"), so the usual match is this
  // one, on the normalised forms.
  std::string text = normalizeKeywordMatchText(detected);
  std::string system = normalizeKeywordMatchText(system_word);
  std::string profile = normalizeKeywordMatchText(profile_word);
  if (!system.empty() && text.find(system) != std::string::npos) return engine::kKeywordSystem;
  if (!profile.empty() && text.find(profile) != std::string::npos) return engine::kKeywordProfile;
  if (!system_word.empty() && profile_word.empty()) return engine::kKeywordSystem;
  if (system_word.empty() && !profile_word.empty()) return engine::kKeywordProfile;
  return "";
}

}  // namespace ombrel::kws
