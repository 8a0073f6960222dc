#include "engine/resolver/learned/duration_template.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "engine/commandtext/command_text.h"

namespace ombrel::resolver {
namespace {

// A number (ASCII digits with an optional decimal part after "." or ",", or a number word)
// after the start of the text or one character that is neither a letter, a number, ".", ",",
// "+" nor "-", then, after optional white space, a unit. Alternatives are tried in the order
// written, so longer unit forms win over their prefixes. \d and \s are spelled as the ASCII
// classes they were first matched with.
constexpr std::string_view kPattern =
    R"RE((?i)(^|[^\p{L}\p{N}.,+\-])([0-9]+(?:[.,][0-9]+)?|)RE"
    R"RE(zero|one|two|three|four|five|six|seven|eight|nine|ten|null|eins|ein|eine|einen|)RE"
    R"RE(einer|zwei|drei|vier|fünf|funf|sechs|sieben|acht|neun|zehn|zéro|un|une|deux|)RE"
    R"RE(trois|quatre|cinq|sept|huit|neuf|dix|cero|uno|una|dos|tres|cuatro|cinco|seis|)RE"
    R"RE(siete|ocho|nueve|diez|due|tre|quattro|cinque|sei|sette|otto|nove|dieci|um|uma|)RE"
    R"RE(dois|duas|três|quatro|sete|oito|dez)[\t\n\f\r ]*)RE"
    R"RE((millisecondes?|millisekunden?|milisegundos?|millisecond[io]|milissegundos?|)RE"
    R"RE(milliseconds?|secondes?|sekunden?|segundos?|second[io]|seconds?|msecs?|secs?|ms|)RE"
    R"RE(s))RE";

struct NumberWord {
  std::string_view word;
  int value;
};

constexpr std::array<NumberWord, 68> kNumberWords{{
    {"zero", 0}, {"null", 0}, {"zéro", 0}, {"cero", 0},
    {"one", 1}, {"eins", 1}, {"ein", 1}, {"eine", 1}, {"einen", 1}, {"einer", 1}, {"un", 1},
    {"une", 1}, {"uno", 1}, {"una", 1}, {"um", 1}, {"uma", 1},
    {"two", 2}, {"zwei", 2}, {"deux", 2}, {"dos", 2}, {"due", 2}, {"dois", 2}, {"duas", 2},
    {"three", 3}, {"drei", 3}, {"trois", 3}, {"tres", 3}, {"tre", 3}, {"três", 3},
    {"four", 4}, {"vier", 4}, {"quatre", 4}, {"cuatro", 4}, {"quattro", 4}, {"quatro", 4},
    {"five", 5}, {"fünf", 5}, {"funf", 5}, {"cinq", 5}, {"cinco", 5}, {"cinque", 5},
    {"six", 6}, {"sechs", 6}, {"seis", 6}, {"sei", 6},
    {"seven", 7}, {"sieben", 7}, {"sept", 7}, {"siete", 7}, {"sette", 7}, {"sete", 7},
    {"eight", 8}, {"acht", 8}, {"huit", 8}, {"ocho", 8}, {"otto", 8}, {"oito", 8},
    {"nine", 9}, {"neun", 9}, {"neuf", 9}, {"nueve", 9}, {"nove", 9},
    {"ten", 10}, {"zehn", 10}, {"dix", 10}, {"diez", 10}, {"dieci", 10}, {"dez", 10},
}};

// Words that do not make a template specific: articles, "please", verbs of holding and
// pressing, words for key and button, conjunctions.
constexpr std::array<std::string_view, 155> kFillerWords{
    "a", "an", "the", "for", "please", "hold", "holding", "press", "pressing", "button", "key",
    "der", "die", "das", "den", "dem", "ein", "eine", "einen", "einer", "für", "fur", "bitte",
    "halte", "halten", "drücke", "drucke", "drücken", "drucken", "taste", "knopf", "le", "la",
    "les", "un", "une", "pour", "pendant", "s", "il", "te", "vous", "plaît", "plait", "maintenir",
    "maintiens", "appuyer", "appuie", "touche", "bouton", "el", "los", "las", "una", "por",
    "durante", "favor", "mantén", "manten", "mantener", "pulsa", "pulsar", "presiona", "tecla",
    "botón", "boton", "lo", "gli", "i", "per", "favore", "tieni", "tenere", "premi", "premere",
    "tasto", "pulsante", "o", "os", "as", "um", "uma", "segure", "segurar", "pressione",
    "pressionar", "botão", "botao", "it", "this", "that", "down", "now", "drück", "druck",
    "drückt", "druckt", "halt", "haltet", "sie", "du", "fest", "gedrückt", "gedruckt", "jetzt",
    "diese", "diesen", "appuyez", "appuies", "maintenez", "sur", "enfoncée", "enfonce",
    "enfoncez", "ce", "cette", "maintenant", "pulse", "pulsad", "presione", "presionar",
    "mantenga", "mantengan", "pulsado", "presionado", "ahora", "premete", "prema", "tenete",
    "tenga", "premuto", "adesso", "segura", "segurem", "pressiona", "pressionem", "pressionado",
    "agora", "and", "or", "then", "und", "oder", "dann", "et", "ou", "puis", "y", "e", "u",
    "luego", "ed", "oppure", "poi", "depois",
};

// Spoken unit forms per language: second, seconds, millisecond, milliseconds.
constexpr std::array<std::array<std::string_view, 4>, 6> kUnitForms{{
    {"second", "seconds", "millisecond", "milliseconds"},
    {"sekunde", "sekunden", "millisekunde", "millisekunden"},
    {"seconde", "secondes", "milliseconde", "millisecondes"},
    {"segundo", "segundos", "milisegundo", "milisegundos"},
    {"secondo", "secondi", "millisecondo", "millisecondi"},
    {"segundo", "segundos", "milissegundo", "milissegundos"},
}};

// The compiled pattern, shared read-only by every thread.
class DurationPattern {
 public:
  DurationPattern() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                          nullptr);
    if (code_ == nullptr) throw std::logic_error("duration expression pattern does not compile");
    // Compiled to machine code where the library can: the same matches, many times faster
    // (every learned entry is read through it when a cache loads). Without it the interpreter
    // runs.
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~DurationPattern() { pcre2_code_free(code_); }
  DurationPattern(const DurationPattern&) = delete;
  DurationPattern& operator=(const DurationPattern&) = delete;

  const pcre2_code* code() const { return code_; }

 private:
  pcre2_code* code_ = nullptr;
};

const DurationPattern& Pattern() {
  static const DurationPattern pattern;
  return pattern;
}

struct MatchDataFree {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};

const std::unordered_set<std::string_view>& FillerWords() {
  static const std::unordered_set<std::string_view> words(kFillerWords.begin(),
                                                          kFillerWords.end());
  return words;
}

std::optional<int> NumberWordValue(std::string_view word) {
  for (const NumberWord& w : kNumberWords) {
    if (w.word == word) return w.value;
  }
  return std::nullopt;
}

bool IsLetterOrNumberAt(std::string_view text, size_t pos) {
  if (pos >= text.size()) return false;
  const char32_t cp = base::DecodeRune(text.substr(pos)).cp;
  return base::IsLetter(cp) || base::IsNumber(cp);
}

// NFC, trimmed, lower-cased, NFC again: how phrases are read for their duration.
std::string NormalisePhrase(std::string_view phrase) {
  return base::NormalizeNFC(base::TrimLower(base::NormalizeNFC(phrase)));
}

void AppendWords(std::string& out, std::string_view words) {
  if (words.empty()) return;
  if (!out.empty()) out += ' ';
  out.append(words);
}

std::vector<std::string_view> SplitSpace(std::string_view text) {
  std::vector<std::string_view> words;
  size_t begin = std::string_view::npos;
  for (base::CodePoint c : base::CodePoints(text)) {
    if (base::IsSpace(c.cp)) {
      if (begin != std::string_view::npos) words.push_back(text.substr(begin, c.offset - begin));
      begin = std::string_view::npos;
    } else if (begin == std::string_view::npos) {
      begin = c.offset;
    }
  }
  if (begin != std::string_view::npos) words.push_back(text.substr(begin));
  return words;
}

}  // namespace

// Every unit form holds an "s" (matched without case, so "S" and the long s too): text without
// one, and without any non-ASCII byte, cannot hold a duration.
static bool MayHoldDuration(std::string_view text) {
  for (char c : text) {
    if (c == 's' || c == 'S' || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

namespace {

bool AsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool AsciiLetter(char c) { return base::LowerASCII(c) >= 'a' && base::LowerASCII(c) <= 'z'; }
// The pattern's white space between a number and its unit.
bool PatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The number words written in ASCII, by first letter (the others never match ASCII text).
const std::array<std::vector<std::string_view>, 26>& AsciiNumberWordsByLetter() {
  static const auto table = [] {
    std::array<std::vector<std::string_view>, 26> t;
    for (const NumberWord& w : kNumberWords) {
      if (std::all_of(w.word.begin(), w.word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        t[static_cast<size_t>(w.word.front() - 'a')].push_back(w.word);
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

bool durationExpressionMayMatch(std::string_view phrase) {
  for (char c : phrase) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;  // the pattern's Unicode classes decide
  }
  const auto& words = AsciiNumberWordsByLetter();
  // An expression starts where a number may: at the start or after a character that is not a
  // letter, a number, ".", ",", "+" or "-" (trimming and lower-casing change none of these).
  for (size_t q = 0; q < phrase.size(); ++q) {
    if (q > 0) {
      const char before = phrase[q - 1];
      if (AsciiLetter(before) || AsciiDigit(before) || before == '.' || before == ',' ||
          before == '+' || before == '-') {
        continue;
      }
    }
    if (AsciiDigit(phrase[q])) {
      // A number (its digits, perhaps a fraction), then a unit after the pattern's white
      // space: a learned phrase that numbers something ("select weapon 2") is not left to the
      // pattern, which a large cache's load would otherwise run on every such entry twice.
      auto unitAt = [&](size_t r) {
        while (r < phrase.size() && PatternSpace(phrase[r])) ++r;
        return r < phrase.size() && (base::LowerASCII(phrase[r]) == 'm' || base::LowerASCII(phrase[r]) == 's');
      };
      size_t digits_end = q;
      while (digits_end < phrase.size() && AsciiDigit(phrase[digits_end])) ++digits_end;
      if (unitAt(digits_end)) return true;
      if (digits_end + 1 < phrase.size() && (phrase[digits_end] == '.' || phrase[digits_end] == ',') &&
          AsciiDigit(phrase[digits_end + 1])) {
        size_t fraction_end = digits_end + 1;
        while (fraction_end < phrase.size() && AsciiDigit(phrase[fraction_end])) ++fraction_end;
        if (unitAt(fraction_end)) return true;
      }
      q = digits_end - 1;  // no place inside the digits starts a number
      continue;
    }
    if (!AsciiLetter(phrase[q])) continue;
    size_t run_end = q;
    while (run_end < phrase.size() && AsciiLetter(phrase[run_end])) ++run_end;
    // A number word opening the run, then a unit (every unit form starts with "m" or "s"),
    // in the same run or after the pattern's white space.
    for (std::string_view w : words[static_cast<size_t>(base::LowerASCII(phrase[q]) - 'a')]) {
      if (w.size() > run_end - q) continue;
      size_t i = 1;
      while (i < w.size() && base::LowerASCII(phrase[q + i]) == w[i]) ++i;
      if (i < w.size()) continue;
      size_t r = q + w.size();
      if (r == run_end) {
        while (r < phrase.size() && PatternSpace(phrase[r])) ++r;
      }
      if (r < phrase.size() && (base::LowerASCII(phrase[r]) == 'm' || base::LowerASCII(phrase[r]) == 's')) {
        return true;
      }
    }
    q = run_end - 1;  // no place inside a run of letters starts a number
  }
  return false;
}

std::vector<DurationExpressionMatch> durationExpressionMatches(std::string_view text) {
  std::vector<DurationExpressionMatch> matches;
  if (!MayHoldDuration(text)) return matches;
  const pcre2_code* code = Pattern().code();
  std::unique_ptr<pcre2_match_data, MatchDataFree> md(
      pcre2_match_data_create_from_pattern(code, nullptr));
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  size_t start = 0;
  while (start <= text.size()) {
    const int rc = pcre2_match(code, subject, text.size(), start, 0, md.get(), nullptr);
    if (rc < 0) break;  // no further match (or input the pattern cannot read)
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    DurationExpressionMatch m{ov[2], ov[3], ov[4], ov[5], ov[6], ov[7]};
    const size_t end = ov[1];
    if (!IsLetterOrNumberAt(text, m.unitEnd)) matches.push_back(m);
    start = end > start ? end : start + 1;
  }
  return matches;
}

std::optional<int64_t> durationExpressionMilliseconds(std::string_view text,
                                                      const DurationExpressionMatch& match) {
  const std::string number = base::ToLowerSimple(
      text.substr(match.numberBegin, match.numberEnd - match.numberBegin));
  double value = 0;
  if (std::optional<int> word = NumberWordValue(number)) {
    value = *word;
  } else {
    std::string decimal = number;
    if (size_t comma = decimal.find(','); comma != std::string::npos) decimal[comma] = '.';
    auto [end, ec] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
    if (ec != std::errc() || end != decimal.data() + decimal.size()) return std::nullopt;
  }
  const std::string unit =
      base::ToLowerSimple(text.substr(match.unitBegin, match.unitEnd - match.unitBegin));
  const double ms = std::round(unit.starts_with('m') ? value : value * 1000);
  // Beyond this the value has no exact integer (and converting it would be undefined).
  if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(ms);
}

DurationTemplatePhrase parseDurationTemplatePhrase(std::string_view phrase) {
  if (!durationExpressionMayMatch(phrase)) return {};
  const std::string text = NormalisePhrase(phrase);
  const std::vector<DurationExpressionMatch> matches = durationExpressionMatches(text);
  if (matches.size() != 1) return {};
  const DurationExpressionMatch& m = matches.front();
  const std::optional<int64_t> ms = durationExpressionMilliseconds(text, m);
  if (!ms || *ms < kDurationTemplateMinMs || *ms > kDurationTemplateMaxMs) return {};

  std::string tmpl;
  const std::string_view view = text;
  AppendWords(tmpl, commandtext::ManualPhrase(view.substr(0, m.numberBegin)));
  AppendWords(tmpl, kDurationPlaceholder);
  AppendWords(tmpl, commandtext::ManualPhrase(view.substr(m.unitEnd)));
  if (!durationTemplateHasSafeLiteral(tmpl)) return {};
  return {std::move(tmpl), *ms, true};
}

bool durationTemplateHasSafeLiteral(std::string_view tmpl) {
  std::string literal(tmpl);
  for (size_t pos; (pos = literal.find(kDurationPlaceholder)) != std::string::npos;) {
    literal.erase(pos, kDurationPlaceholder.size());
  }
  const auto& fillers = FillerWords();
  for (std::string_view word : SplitSpace(literal)) {
    if (!fillers.contains(word)) return true;
  }
  return false;
}

ValidatedDurationTemplate ValidateDurationTemplate(std::string_view phrase, int64_t milliseconds,
                                                   std::string_view tmpl) {
  DurationTemplatePhrase parsed = parseDurationTemplatePhrase(phrase);
  if (!parsed.ok || parsed.milliseconds != milliseconds || parsed.tmpl != tmpl) return {};
  return {std::move(parsed.tmpl), kDurationTemplateVersion, kDurationTemplateMinMs,
          kDurationTemplateMaxMs, true};
}

bool CacheDurationIntentConflicts(std::string_view phrase, int64_t milliseconds) {
  if (!durationExpressionMayMatch(phrase)) return false;
  if (durationExpressionMatches(NormalisePhrase(phrase)).empty()) return false;
  const DurationTemplatePhrase parsed = parseDurationTemplatePhrase(phrase);
  return !parsed.ok || parsed.milliseconds != milliseconds;
}

bool CacheDurationAliasIntentConflicts(std::string_view phrase, int64_t milliseconds) {
  if (milliseconds < 1) return CacheDurationIntentConflicts(phrase, milliseconds);
  const DurationTemplatePhrase parsed = parseDurationTemplatePhrase(phrase);
  return !parsed.ok || parsed.milliseconds != milliseconds;
}

bool updateEntryDurationTemplate(CacheEntry* entry) {
  if (entry == nullptr) return false;
  const DurationTemplatePhrase parsed = parseDurationTemplatePhrase(entry->Phrase);
  if (parsed.ok && parsed.milliseconds == entry->DurationMs) {
    const bool changed = entry->VariableTemplate != parsed.tmpl ||
                         entry->VariableTemplateVersion != kDurationTemplateVersion ||
                         entry->VariableDurationMinMs != kDurationTemplateMinMs ||
                         entry->VariableDurationMaxMs != kDurationTemplateMaxMs;
    entry->VariableTemplate = parsed.tmpl;
    entry->VariableTemplateVersion = kDurationTemplateVersion;
    entry->VariableDurationMinMs = kDurationTemplateMinMs;
    entry->VariableDurationMaxMs = kDurationTemplateMaxMs;
    return changed;
  }
  if (entry->VariableTemplate.empty() && entry->VariableTemplateVersion == 0 &&
      entry->VariableDurationMinMs == 0 && entry->VariableDurationMaxMs == 0) {
    return false;
  }
  entry->VariableTemplate.clear();
  entry->VariableTemplateVersion = 0;
  entry->VariableDurationMinMs = 0;
  entry->VariableDurationMaxMs = 0;
  return true;
}

std::string rewriteDurationText(std::string_view text, int64_t new_ms, int64_t old_ms) {
  std::string out = base::NormalizeNFC(text);
  const std::vector<DurationExpressionMatch> matches = durationExpressionMatches(out);
  // Last to first, so that earlier offsets stay valid while the text changes.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    if (durationExpressionMilliseconds(out, *it) != old_ms) continue;
    const std::string unit = base::ToLowerSimple(
        std::string_view(out).substr(it->unitBegin, it->unitEnd - it->unitBegin));
    out.replace(it->numberBegin, it->unitEnd - it->numberBegin, spokenDuration(new_ms, unit));
  }
  return out;
}

std::string spokenDuration(int64_t milliseconds, std::string_view unit) {
  const std::array<std::string_view, 4>* row = &kUnitForms[0];
  for (const auto& forms : kUnitForms) {
    for (std::string_view form : forms) {
      if (form == unit) row = &forms;
    }
  }
  const bool whole_seconds = milliseconds % 1000 == 0;
  const int64_t count = whole_seconds ? milliseconds / 1000 : milliseconds;
  const size_t column = (whole_seconds ? 0 : 2) + (count == 1 ? 0 : 1);
  return std::to_string(count) + " " + std::string((*row)[column]);
}

}  // namespace ombrel::resolver
