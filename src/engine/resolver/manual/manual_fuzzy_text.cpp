#include "engine/resolver/manual/manual_fuzzy_text.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <unordered_map>
#include <utility>

#include "base/text/unicode.h"
#include "engine/commandtext/command_text.h"
#include "base/text/split.h"

namespace ombrel::resolver {
namespace {

constexpr size_t kMaxSimilarityCodePoints = 240;

bool OneOf(std::string_view w, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Splits at every code point that is neither a letter nor a number.
std::vector<std::string_view> LetterNumberWords(std::string_view s) {
  return base::Runs(s, [](char32_t cp) { return base::IsLetter(cp) || base::IsNumber(cp); });
}

void RemoveAll(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) {
    s.erase(at, what.size());
  }
}

struct OppositePair {
  std::vector<std::string_view> left;
  std::vector<std::string_view> right;
};

const std::array<OppositePair, 18>& OppositePairs() {
  static const std::array<OppositePair, 18> kPairs{{
      {{"on"}, {"off"}},
      {{"open", "opened"}, {"close", "closed"}},
      {{"raise", "raised"}, {"lower", "lowered"}},
      {{"deploy", "deployed"}, {"retract", "retracted", "stow", "stowed"}},
      {{"enable", "enabled"}, {"disable", "disabled"}},
      {{"activate", "activated", "start", "started"},
       {"deactivate", "deactivated", "stop", "stopped"}},
      {{"increase", "increased"}, {"decrease", "decreased"}},
      {{"up"}, {"down"}},
      {{"left"}, {"right"}},
      {{"forward"}, {"back", "backward", "reverse"}},
      {{"lock", "locked"}, {"unlock", "unlocked"}},
      {{"mute", "muted"}, {"unmute", "unmuted"}},
      {{"dock", "docked"}, {"undock", "undocked"}},
      {{"arm", "armed"}, {"disarm", "disarmed"}},
      {{"enter", "entered"}, {"exit", "exited"}},
      {{"next"}, {"previous"}},
      {{"attach", "attached"}, {"detach", "detached"}},
      {{"select", "selected"}, {"deselect", "deselected"}},
  }};
  return kPairs;
}


// The 29 groups of a verb and its past participle.
bool SameVerbForm(std::string_view a, std::string_view b) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kForms{{
      {"open", "opened"},         {"close", "closed"},     {"raise", "raised"},
      {"lower", "lowered"},       {"deploy", "deployed"},  {"retract", "retracted"},
      {"stow", "stowed"},         {"enable", "enabled"},   {"disable", "disabled"},
      {"activate", "activated"},  {"deactivate", "deactivated"}, {"start", "started"},
      {"stop", "stopped"},        {"increase", "increased"}, {"decrease", "decreased"},
      {"lock", "locked"},         {"unlock", "unlocked"},  {"mute", "muted"},
      {"unmute", "unmuted"},      {"dock", "docked"},      {"undock", "undocked"},
      {"arm", "armed"},           {"disarm", "disarmed"},  {"enter", "entered"},
      {"exit", "exited"},         {"attach", "attached"},  {"detach", "detached"},
      {"select", "selected"},     {"deselect", "deselected"},
  }};
  for (const auto& [verb, past] : kForms) {
    if ((a == verb || a == past) && (b == verb || b == past)) return true;
  }
  return false;
}

bool PluralVariation(std::string_view a, std::string_view b) {
  std::string_view shorter = a, longer = b;
  if (b.size() < a.size()) std::swap(shorter, longer);
  if (base::CodePointCount(shorter) <= 3) return false;
  // Compared in place: this runs for every differing word pair of every candidate.
  auto is = [&](std::string_view stem, std::string_view ending) {
    return longer.size() == stem.size() + ending.size() && longer.starts_with(stem) &&
           longer.ends_with(ending);
  };
  if (is(shorter, "s") || is(shorter, "es")) return true;
  if (!shorter.empty() && shorter.back() == 'y') return is(shorter.substr(0, shorter.size() - 1), "ies");
  return false;
}

bool IsConcatenation(std::string_view whole, std::string_view a, std::string_view b) {
  return whole.size() == a.size() + b.size() && whole.starts_with(a) && whole.ends_with(b);
}

// Joins neighbouring words whose concatenation is one of the targets. The result views the
// words, or storage for a joined word (storage must outlive it).
template <typename Word, typename Target>
std::vector<std::string_view> JoinCompounds(const std::vector<Word>& words,
                                            const std::vector<Target>& targets,
                                            std::vector<std::string>& storage) {
  std::vector<std::string_view> out;
  out.reserve(words.size());
  storage.reserve(words.size());  // views into storage stay valid
  for (size_t i = 0; i < words.size();) {
    if (i + 1 < words.size()) {
      std::string_view a = words[i], b = words[i + 1];
      bool joined = std::any_of(targets.begin(), targets.end(), [&](const Target& t) {
        return IsConcatenation(t, a, b);
      });
      if (joined) {
        storage.push_back(std::string(a) + std::string(b));
        out.push_back(storage.back());
        i += 2;
        continue;
      }
    }
    out.push_back(words[i]);
    ++i;
  }
  return out;
}

}  // namespace

std::u32string DecodeCodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (base::CodePoint c : base::CodePoints(s)) out.push_back(c.cp);
  return out;
}

namespace {

constexpr std::string_view kPossessives[]{"\u2019s", "\u2019S", "'s", "'S"};

FuzzyPhrase FuzzyPhraseOfManual(const std::string& manual, bool keep_a) {
  FuzzyPhrase out;
  if (manual.empty()) return out;
  bool dropped = false;
  for (std::string& t : base::SplitSpaces(manual)) {
    if (t == "an" || t == "the" || t == "please" || (t == "a" && !keep_a)) {
      dropped = true;
      continue;
    }
    out.tokens.push_back(std::move(t));
  }
  // The tokens of a manual-phrase form are its words, so with none dropped they join to it.
  out.core = dropped ? base::JoinText(out.tokens, " ") : manual;
  return out;
}

}  // namespace

FuzzyPhrase normaliseManualFuzzyPhrase(std::string_view text, bool keep_a) {
  std::string s(text);
  for (std::string_view possessive : kPossessives) RemoveAll(s, possessive);
  return FuzzyPhraseOfManual(commandtext::ManualPhrase(s), keep_a);
}

FuzzyPhrase normaliseManualFuzzyPhraseOf(std::string_view text, const std::string& manual, bool keep_a) {
  for (std::string_view possessive : kPossessives) {
    if (text.find(possessive) != std::string_view::npos) return normaliseManualFuzzyPhrase(text, keep_a);
  }
  return FuzzyPhraseOfManual(manual, keep_a);
}

bool manualPhraseUsesLetterA(std::string_view text) {
  // Cheap refusal first: without the letter there is no such word.
  if (text.find_first_of("aA") == std::string_view::npos) return false;
  for (std::string_view w : LetterNumberWords(text)) {
    if (w == "a" || w == "A") return true;
  }
  return false;
}

bool manualInputUsesLetterA(std::string_view text) {
  return manualInputUsesLetterA(text, normaliseManualFuzzyPhrase(text, true));
}

bool manualInputUsesLetterA(std::string_view text, const FuzzyPhrase& kept_a) {
  // Without the capital there is no such word: most utterances need no split.
  if (text.find('A') != std::string_view::npos) {
    for (std::string_view w : LetterNumberWords(text)) {
      if (w == "A") return true;
    }
  }
  return !kept_a.tokens.empty() && kept_a.tokens.back() == "a";
}

bool manualHasHardModifier(const std::vector<std::string>& tokens) {
  static constexpr std::string_view kWords[]{
      "no",      "not",      "never",     "without",   "cannot",    "cancel",  "canceled",
      "cancelled", "canceling", "cancelling", "abort",  "aborted",   "aborting", "aint",
      "arent",   "cant",     "couldnt",   "didnt",     "doesnt",    "dont",    "hadnt",
      "hasnt",   "havent",   "isnt",      "mightnt",   "mustnt",    "neednt",  "oughtnt",
      "shant",   "shouldnt", "wasnt",     "werent",    "wont",      "wouldnt"};
  static constexpr std::string_view kStems[]{
      "ain",  "aren", "can",   "couldn", "didn",   "doesn",  "don",   "hadn",  "hasn",  "haven",
      "isn",  "mightn", "mustn", "needn", "oughtn", "shan",  "shouldn", "wasn", "weren", "won",
      "wouldn"};
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (OneOf(tokens[i], kWords)) return true;
    if (i + 1 < tokens.size() && tokens[i + 1] == "t" && OneOf(tokens[i], kStems)) return true;
  }
  return false;
}

OppositeSides manualOppositeSides(const std::vector<std::string>& tokens) {
  // Each word of the pairs to the sides it stands on: one lookup per token instead of a pass
  // over every pair's words (this runs for every indexed phrase and every utterance).
  static const std::unordered_map<std::string_view, OppositeSides> kSides = [] {
    std::unordered_map<std::string_view, OppositeSides> m;
    const auto& pairs = OppositePairs();
    for (size_t i = 0; i < pairs.size(); ++i) {
      for (std::string_view w : pairs[i].left) m[w].left |= 1u << i;
      for (std::string_view w : pairs[i].right) m[w].right |= 1u << i;
    }
    return m;
  }();
  OppositeSides sides;
  for (const std::string& t : tokens) {
    if (auto it = kSides.find(t); it != kSides.end()) {
      sides.left |= it->second.left;
      sides.right |= it->second.right;
    }
  }
  return sides;
}

bool manualSidesConflict(const OppositeSides& input, const OppositeSides& phrase) {
  return (input.left & input.right) != 0 || (phrase.left & phrase.right) != 0 ||
         input.left != phrase.left || input.right != phrase.right;
}

bool manualTokensConflict(const std::vector<std::string>& input,
                          const std::vector<std::string>& phrase) {
  return manualSidesConflict(manualOppositeSides(input), manualOppositeSides(phrase));
}

bool manualTokensExecutableVariation(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Every variation below lengthens the shorter word at its end: most pairs fail this first.
  const std::string_view shorter = a.size() < b.size() ? a : b, longer = a.size() < b.size() ? b : a;
  if (shorter.size() == longer.size() || !longer.starts_with(shorter.substr(0, shorter.size() - 1))) {
    return false;
  }
  if ((a == "mic" && b == "mike") || (a == "mike" && b == "mic")) return true;
  if (SameVerbForm(a, b)) return true;
  return PluralVariation(a, b);
}

bool manualTokensJoinCompound(const std::vector<std::string>& words,
                              const std::vector<std::string>& targets) {
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    for (const std::string& t : targets) {
      if (IsConcatenation(t, words[i], words[i + 1])) return true;
    }
  }
  return false;
}

TokenCompatibility manualTokenCompatibility(const std::vector<std::string>& input,
                                            const std::vector<std::string>& phrase) {
  std::vector<std::string> in_storage, ph_storage;
  std::vector<std::string_view> in = JoinCompounds(input, phrase, in_storage);
  std::vector<std::string_view> ph = JoinCompounds(phrase, in, ph_storage);
  TokenCompatibility out;
  if (in.size() != ph.size()) return out;
  bool executable = true;
  for (size_t i = 0; i < in.size(); ++i) {
    if (manualTokensExecutableVariation(in[i], ph[i])) continue;
    if (manualStringSimilarity(in[i], ph[i]) < 0.5) return out;
    executable = false;
  }
  out.compatible = true;
  out.executable = executable;
  return out;
}

namespace {

// Optimal string alignment over three rolling rows. Each row is written before it is read, so
// they are left uninitialised.
size_t OsaDistanceByRows(std::u32string_view a, std::u32string_view b) {
  const size_t n = a.size(), m = b.size();
  std::array<int, kMaxSimilarityCodePoints + 1> r0, r1, r2;
  int* prev2 = r0.data();
  int* prev = r1.data();
  int* cur = r2.data();
  for (size_t j = 0; j <= m; ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= m; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, prev2[j - 2] + 1);
      }
      cur[j] = v;
    }
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return static_cast<size_t>(prev[m]);
}

// The same distance with one bit per code point of a (at most 64 of them) and one step per
// code point of b: the bit-parallel alignment with transpositions of Hyyrö (2003).
size_t OsaDistanceBitParallel(std::u32string_view a, std::u32string_view b) {
  const size_t m = a.size();
  // Where each code point sits in a: ASCII by table, the rest in a short list. Only the table's
  // entries that a and b read are cleared: the words are short, the table is a kilobyte.
  std::array<uint64_t, 128> ascii;
  for (char32_t c : b) {
    if (c < 128) ascii[c] = 0;
  }
  for (char32_t c : a) {
    if (c < 128) ascii[c] = 0;
  }
  std::array<char32_t, 64> otherCode;
  std::array<uint64_t, 64> otherBits;
  size_t others = 0;
  for (size_t i = 0; i < m; ++i) {
    const char32_t c = a[i];
    if (c < 128) {
      ascii[c] |= uint64_t{1} << i;
      continue;
    }
    size_t k = 0;
    while (k < others && otherCode[k] != c) ++k;
    if (k == others) {
      otherCode[others] = c;
      otherBits[others++] = 0;
    }
    otherBits[k] |= uint64_t{1} << i;
  }
  auto positions = [&](char32_t c) -> uint64_t {
    if (c < 128) return ascii[c];
    for (size_t k = 0; k < others; ++k) {
      if (otherCode[k] == c) return otherBits[k];
    }
    return 0;
  };
  const uint64_t last = uint64_t{1} << (m - 1);
  uint64_t vp = ~uint64_t{0}, vn = 0, d0 = 0, pm_before = 0;
  size_t distance = m;
  for (char32_t c : b) {
    const uint64_t pm = positions(c);
    const uint64_t transposed = ((~d0 & pm) << 1) & pm_before;
    d0 = (((pm & vp) + vp) ^ vp) | pm | vn | transposed;
    uint64_t hp = vn | ~(d0 | vp);
    const uint64_t hn = d0 & vp;
    if (hp & last) ++distance;
    if (hn & last) --distance;
    hp = (hp << 1) | 1;
    vp = (hn << 1) | ~(d0 | hp);
    vn = hp & d0;
    pm_before = pm;
  }
  return distance;
}

}  // namespace

double manualStringSimilarity(std::u32string_view a, std::u32string_view b) {
  if (a == b) return 1;
  size_t n = a.size(), m = b.size();
  if (n == 0 || m == 0 || n > kMaxSimilarityCodePoints || m > kMaxSimilarityCodePoints) return 0;
  // The distance is symmetric: the shorter text takes the bits when it fits in 64.
  const std::u32string_view shorter = n <= m ? a : b, longer = n <= m ? b : a;
  const double d = static_cast<double>(shorter.size() <= 64 ? OsaDistanceBitParallel(shorter, longer)
                                                            : OsaDistanceByRows(a, b));
  return 1.0 - d / static_cast<double>(std::max(n, m));
}

double manualStringSimilarity(std::string_view a, std::string_view b) {
  if (a == b) return 1;
  if (a.empty() || b.empty()) return 0;
  // Decoded on the stack: this runs for every word pair of every candidate.
  std::array<char32_t, kMaxSimilarityCodePoints> da, db;
  size_t na = 0, nb = 0;
  for (base::CodePoint c : base::CodePoints(a)) {
    if (na == da.size()) return 0;
    da[na++] = c.cp;
  }
  for (base::CodePoint c : base::CodePoints(b)) {
    if (nb == db.size()) return 0;
    db[nb++] = c.cp;
  }
  return manualStringSimilarity(std::u32string_view(da.data(), na),
                                std::u32string_view(db.data(), nb));
}

double manualDirectionalTokenCoverage(const std::vector<std::string>& x,
                                      const std::vector<std::string>& y) {
  if (x.empty() || y.empty()) return 0;
  double sum = 0;
  for (const std::string& tx : x) {
    double best = 0;
    for (const std::string& ty : y) {
      best = std::max(best, manualStringSimilarity(tx, ty));
      if (best >= 1) break;
    }
    sum += best;
  }
  return sum / static_cast<double>(x.size());
}

double manualTokenCoverage(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  if (x.empty() || y.empty()) return 0;
  return (manualDirectionalTokenCoverage(x, y) + manualDirectionalTokenCoverage(y, x)) / 2;
}

}  // namespace ombrel::resolver
