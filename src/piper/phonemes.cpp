#include "piper/phonemes.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <mutex>

#include "base/text/unicode.h"

namespace ombrel::piper {
namespace {

constexpr int kPhonemesIPA = 0x02;

std::u32string Decode(std::string_view s) {
  std::u32string out;
  for (base::CodePoint c : base::CodePoints(s)) out.push_back(c.cp);
  return out;
}

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

// espeak-ng gives one clause per call and drops the punctuation that ended it; the voices were
// trained with it, so it is read back from the text the call consumed.
base::Result<std::vector<std::u32string>> Espeak(const std::string& voice, const std::string& text) {
  static std::once_flag once;
  static int rate = 0;
  std::call_once(once, [] { rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0); });
  if (rate <= 0) return base::Failf("espeak-ng could not start (its data folder is missing)");
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
    return base::Failf("espeak-ng has no voice {:?}", voice);
  }
  std::vector<std::u32string> sentences;
  std::u32string current;
  const void* pos = text.c_str();
  const char* const end = text.c_str() + text.size();
  while (pos) {
    const char* before = static_cast<const char*>(pos);
    const char* ph = espeak_TextToPhonemes(&pos, espeakCHARS_UTF8, kPhonemesIPA);
    const char* after = pos ? static_cast<const char*>(pos) : end;
    std::u32string clause = ph ? Decode(ph) : std::u32string();
    while (!clause.empty() && IsSpace(clause.back())) clause.pop_back();
    char32_t terminator = 0;
    std::string_view consumed(before, static_cast<size_t>(after - before));
    auto trim = [&] {
      while (!consumed.empty() && IsSpace(static_cast<unsigned char>(consumed.back()))) consumed.remove_suffix(1);
    };
    trim();
    // Before the end of the text the reader stands one character into the next clause.
    if (pos && !consumed.empty()) {
      size_t last = consumed.size() - 1;
      while (last > 0 && (static_cast<unsigned char>(consumed[last]) & 0xC0) == 0x80) --last;
      consumed = consumed.substr(0, last);
      trim();
    }
    if (!consumed.empty()) {
      const char c = consumed.back();
      if (c == '.' || c == '?' || c == '!' || c == ',' || c == ';' || c == ':') terminator = static_cast<char32_t>(c);
    }
    if (!clause.empty()) {
      if (!current.empty()) current.push_back(U' ');
      current += clause;
    }
    if (terminator && !current.empty()) current.push_back(terminator);
    const bool ends_sentence = terminator == U'.' || terminator == U'?' || terminator == U'!';
    if ((ends_sentence || !pos) && !current.empty()) {
      sentences.push_back(std::move(current));
      current.clear();
    }
  }
  return sentences;
}

}  // namespace

base::Result<std::vector<std::u32string>> Phonemize(const VoiceConfig& cfg, std::string_view text) {
  if (cfg.phonemeType == "text") {
    std::u32string all = Decode(text);
    while (!all.empty() && IsSpace(all.back())) all.pop_back();
    if (all.empty()) return std::vector<std::u32string>{};
    return std::vector<std::u32string>{all};
  }
  // espeak-ng stops at a NUL: a NUL is read as a space, so the text after it is spoken.
  std::string copy(text);
  std::ranges::replace(copy, '\0', ' ');
  return Espeak(cfg.espeakVoice, copy);
}

std::vector<std::u32string_view> BoundedPieces(std::u32string_view sentence, size_t maxPhonemes) {
  std::vector<std::u32string_view> pieces;
  if (maxPhonemes == 0) maxPhonemes = 1;
  while (sentence.size() > maxPhonemes) {
    size_t cut = sentence.find_last_of(U' ', maxPhonemes);
    const bool atSpace = cut != std::u32string_view::npos && cut > 0;
    if (!atSpace) cut = maxPhonemes;
    pieces.push_back(sentence.substr(0, cut));
    sentence.remove_prefix(atSpace ? cut + 1 : cut);
  }
  if (!sentence.empty() || pieces.empty()) pieces.push_back(sentence);
  return pieces;
}

PhonemeIDs ToPhonemeIDs(const VoiceConfig& cfg, std::u32string_view phonemes) {
  PhonemeIDs out;
  const std::vector<int64_t>& pad = cfg.phonemeIDs.at(U'_');
  auto append = [&](char32_t symbol) {
    const std::vector<int64_t>& ids = cfg.phonemeIDs.at(symbol);
    out.ids.insert(out.ids.end(), ids.begin(), ids.end());
  };
  append(U'^');
  out.ids.insert(out.ids.end(), pad.begin(), pad.end());
  for (char32_t p : phonemes) {
    auto it = cfg.phonemeIDs.find(p);
    if (it == cfg.phonemeIDs.end()) {
      if (out.missing.find(p) == std::u32string::npos) out.missing.push_back(p);
      continue;
    }
    out.ids.insert(out.ids.end(), it->second.begin(), it->second.end());
    out.ids.insert(out.ids.end(), pad.begin(), pad.end());
  }
  append(U'$');
  return out;
}

}  // namespace ombrel::piper
