#include "engine/resolver/manual/manual_match_index.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/commandtext/command_text.h"
#include "engine/resolver/manual/manual_fuzzy_text.h"
#include "base/text/split.h"

namespace ombrel::resolver {
namespace {

constexpr double kThreshold = 0.82;
constexpr double kSafetySensitiveThreshold = 0.90;
constexpr double kAmbiguityGap = 0.06;
constexpr double kLengthRatio = 0.65;
// A candidate whose best possible score is below this cannot decide an answer: a match needs
// at least kThreshold, and a rival only counts within kAmbiguityGap of it (a margin kept
// against rounding).
constexpr double kDecisiveScore = kThreshold - kAmbiguityGap - 0.01;

// What the filters and the scores read of one form of the utterance; made only once the
// utterance has candidates.
struct InputVariant {
  const FuzzyPhrase* fuzzy = nullptr;
  bool hardModifier = false;
  OppositeSides sides;
  std::u32string core32;
  std::u32string compact32;
  CodePointBag bag;
};

// Set in an anchor record's word count when the phrase keeps "a".
constexpr uint32_t kKeepsA = 0x80000000u;

// 1 - d / max(n, m) as the similarity works it out, for a lower bound of d.
double SimilarityBound(size_t distance_bound, size_t n, size_t m) {
  const size_t larger = std::max(n, m);
  if (larger == 0) return 1;
  return 1.0 - static_cast<double>(distance_bound) / static_cast<double>(larger);
}

InputVariant MakeVariant(const FuzzyPhrase& fuzzy) {
  InputVariant v;
  v.fuzzy = &fuzzy;
  v.hardModifier = manualHasHardModifier(fuzzy.tokens);
  v.sides = manualOppositeSides(fuzzy.tokens);
  v.core32 = DecodeCodePoints(fuzzy.core);
  for (char32_t c : v.core32) {
    if (c != U' ') v.compact32.push_back(c);
  }
  v.bag = MakeCodePointBag(v.core32);
  return v;
}

// Numbers by a 64-bit key, open addressed: a match looks up a few dozen word pairs, too few
// to be worth a node allocated for each.
class PairTable {
 public:
  // The number kept for key: -1 when the key is new.
  double& At(uint64_t key) {
    if ((size_ + 1) * 2 > keys_.size()) Grow(keys_.empty() ? 64 : keys_.size() * 2);
    for (size_t at = (key * 0x9E3779B97F4A7C15ull) >> shift_;; at = (at + 1) & (keys_.size() - 1)) {
      if (keys_[at] == key) return values_[at];
      if (keys_[at] == kEmpty) {
        keys_[at] = key;
        ++size_;
        return values_[at] = -1;
      }
    }
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};  // no word pair's key

  void Grow(size_t capacity) {
    std::vector<uint64_t> keys(capacity, kEmpty);
    std::vector<double> values(capacity);
    shift_ = 64 - std::countr_zero(capacity);
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (keys_[k] == kEmpty) continue;
      size_t at = (keys_[k] * 0x9E3779B97F4A7C15ull) >> shift_;
      while (keys[at] != kEmpty) at = (at + 1) & (capacity - 1);
      keys[at] = keys_[k];
      values[at] = values_[k];
    }
    keys_.swap(keys);
    values_.swap(values);
  }

  std::vector<uint64_t> keys_;
  std::vector<double> values_;
  size_t size_ = 0;
  int shift_ = 64;
};

}  // namespace

// One utterance's words against the indexed words, each pair worked out once: the candidates
// of a match share most of their words (10,000 commands may use a few hundred words).
class WordPairs {
 public:
  WordPairs(const manualMatchIndex& index, const std::vector<std::string>& words)
      : index_(index), words_(words), vocabulary_(index.words_.size()) {
    for (size_t i = 0; i + 1 < words.size() && !mayJoin_; ++i) {
      mayJoin_ = index.words_.contains(words[i] + words[i + 1]);
    }
    for (size_t i = 0; i < words.size() && !mayJoin_; ++i) mayJoin_ = index.compounds_.contains(words[i]);
  }

  // manualStringSimilarity(words[i], the index's word number id), on the decoded forms.
  double Similarity(size_t i, uint32_t id) {
    double& held = similarities_.At((static_cast<uint64_t>(i) << 32) | id);
    if (held < 0) held = manualStringSimilarity(Decoded()[i], index_.wordTexts32_[id]);
    return held;
  }

  // False only when Compatibility(phrase) is incompatible, read from the numbers of the first
  // known of the phrase's count words alone. With a compound in reach the answer needs the
  // phrase itself: true then.
  bool MayBeCompatible(const uint32_t* ids, size_t known, size_t count) {
    if (mayJoin_) return true;
    if (words_.size() != count) return false;
    for (size_t i = 0; i < known; ++i) {
      if (Verdict(i, ids[i]) == kApart) return false;
    }
    return true;
  }

  // MayBeCompatible(ids, count, count) for a phrase of a group whose test on its first word,
  // MayBeCompatible(ids, 1, count), came out true: that verdict is the same for every phrase of
  // the group, and with no compound in reach it made the verdicts and proved the word count.
  bool LaterWordsMayBeCompatible(const uint32_t* ids, size_t count) {
    if (mayJoin_) return true;
    for (size_t i = 1; i < count; ++i) {
      uint8_t& v = verdicts_[i * vocabulary_ + ids[i]];
      if (v == kUnknown) [[unlikely]] v = Judge(i, ids[i]);
      if (v == kApart) return false;
    }
    return true;
  }

  // manualTokenCompatibility(words, phrase.tokens).
  TokenCompatibility Compatibility(const manualMatchPhrase& phrase) {
    const std::vector<std::string>& ph = phrase.tokens;
    // A compound is joined before the lists are compared; those few go the long way.
    if (mayJoin_ && (manualTokensJoinCompound(words_, ph) || manualTokensJoinCompound(ph, words_))) {
      return manualTokenCompatibility(words_, ph);
    }
    TokenCompatibility out;
    if (words_.size() != ph.size()) return out;
    bool executable = true;
    for (size_t i = 0; i < ph.size(); ++i) {
      const uint8_t v = Verdict(i, phrase.tokenIDs[i]);
      if (v == kApart) return out;
      if (v == kNear) executable = false;
    }
    out.compatible = true;
    out.executable = executable;
    return out;
  }

  // manualTokenCoverage(words, phrase.tokens), summed in the same order (the similarity is
  // symmetric).
  double Coverage(const manualMatchPhrase& phrase) {
    const std::vector<std::string>& ph = phrase.tokens;
    if (words_.empty() || ph.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < words_.size(); ++i) {
      double best = 0;
      for (size_t j = 0; j < ph.size() && best < 1; ++j) {
        best = std::max(best, Similarity(i, phrase.tokenIDs[j]));
      }
      sum += best;
    }
    const double forward = sum / static_cast<double>(words_.size());
    sum = 0;
    for (size_t j = 0; j < ph.size(); ++j) {
      double best = 0;
      for (size_t i = 0; i < words_.size() && best < 1; ++i) {
        best = std::max(best, Similarity(i, phrase.tokenIDs[j]));
      }
      sum += best;
    }
    const double backward = sum / static_cast<double>(ph.size());
    return (forward + backward) / 2;
  }

 private:
  // What a word pair is to the compatibility test.
  static constexpr uint8_t kUnknown = 0, kVariation = 1, kNear = 2, kApart = 3;

  // The verdict on words[i] against the indexed word id, worked out on its first use. Asked
  // for every word of every candidate, so the lookup is kept apart from the working out.
  [[gnu::always_inline]] uint8_t Verdict(size_t i, uint32_t id) {
    if (verdicts_.empty()) [[unlikely]] verdicts_.assign(words_.size() * vocabulary_, kUnknown);
    uint8_t& v = verdicts_[i * vocabulary_ + id];
    if (v == kUnknown) [[unlikely]] v = Judge(i, id);
    return v;
  }

  [[gnu::noinline]] uint8_t Judge(size_t i, uint32_t id) {
    const std::string& word = index_.wordTexts_[id];
    if (manualTokensExecutableVariation(words_[i], word)) return kVariation;
    if (bags_.empty()) {
      // Most utterances are settled by their word counts before any pair is judged.
      for (const std::u32string& w32 : Decoded()) bags_.push_back(MakeCodePointBag(w32));
    }
    // The bag distance bounds the similarity from above: most pairs are told apart by it
    // without their alignment.
    if (SimilarityBound(BagDistance(bags_[i], index_.wordBags_[id], false), decoded_[i].size(),
                        index_.wordTexts32_[id].size()) < 0.5) {
      return kApart;
    }
    return Similarity(i, id) < 0.5 ? kApart : kNear;
  }

  // The words decoded, made on the first pair worked out.
  const std::vector<std::u32string>& Decoded() {
    if (decoded_.empty()) {
      decoded_.reserve(words_.size());
      for (const std::string& w : words_) decoded_.push_back(DecodeCodePoints(w));
    }
    return decoded_;
  }

  const manualMatchIndex& index_;
  const std::vector<std::string>& words_;
  std::vector<std::u32string> decoded_;
  std::vector<CodePointBag> bags_;  // of each word
  size_t vocabulary_;     // the index's distinct words
  bool mayJoin_ = false;  // some phrase may join a compound with these words
  // By (word, indexed word): the verdict, made on the first compatibility test of a match.
  std::vector<uint8_t> verdicts_;
  // (word << 32 | indexed word) -> similarity, negative until worked out.
  PairTable similarities_;
};

namespace {

void AppendU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendBounded(std::string& out, std::string_view text) {
  BoundedPhrase b = boundedManualIndexPhrase(text);
  if (!b.indexable) {
    out.push_back('\0');
    return;
  }
  out.push_back('\1');
  AppendU64(out, b.text.size());
  out += b.text;
}

double ThresholdFor(const std::vector<ManualCommand>& commands, size_t index) {
  return index < commands.size() && commands[index].SafetySensitive ? kSafetySensitiveThreshold
                                                                     : kThreshold;
}

// Best score per command, kept in command order; replaced by a higher score, or an equal one
// of a candidate gathered earlier (so the order in which candidates are scored plays no part).
void Keep(std::map<size_t, manualMatchScore>& best, size_t command, const std::string& phrase,
          double score, size_t rank) {
  manualMatchScore next{command, &phrase, score, rank};
  auto [it, inserted] = best.try_emplace(command, next);
  if (inserted) return;
  const manualMatchScore& held = it->second;
  if (score > held.score || (score == held.score && rank < held.rank)) it->second = next;
}

// The highest score in command order (earliest wins a tie), skipping one command.
const manualMatchScore* Highest(const std::map<size_t, manualMatchScore>& scores,
                                const size_t* skip = nullptr) {
  const manualMatchScore* top = nullptr;
  for (const auto& [command, s] : scores) {
    if (skip && command == *skip) continue;
    if (!top || s.score > top->score) top = &s;
  }
  return top;
}

engine::ResolveResult Ambiguous() {
  engine::ResolveResult r;
  r.ManualMatchAmbiguous = true;
  return r;
}

}  // namespace

CodePointBag MakeCodePointBag(std::u32string_view text) {
  CodePointBag bag;
  auto add = [](uint8_t& n) {
    if (n < UINT8_MAX) ++n;
  };
  for (char32_t c : text) {
    add(bag.counts[c & 31u]);
    if (c != U' ') add(bag.compactCounts[c & 31u]);
  }
  return bag;
}

size_t BagDistance(const CodePointBag& a, const CodePointBag& b, bool compact) {
  // Each edit adds or removes at most one code point on either side, a transposition none:
  // the larger of the two one-sided count differences is at most the distance.
  const uint8_t* x = compact ? a.compactCounts.data() : a.counts.data();
  const uint8_t* y = compact ? b.compactCounts.data() : b.counts.data();
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i more = zero, fewer = zero;
  for (int half = 0; half < 2; ++half) {
    const __m128i vx = _mm_load_si128(reinterpret_cast<const __m128i*>(x + 16 * half));
    const __m128i vy = _mm_load_si128(reinterpret_cast<const __m128i*>(y + 16 * half));
    more = _mm_add_epi64(more, _mm_sad_epu8(_mm_subs_epu8(vx, vy), zero));
    fewer = _mm_add_epi64(fewer, _mm_sad_epu8(_mm_subs_epu8(vy, vx), zero));
  }
  const size_t m = static_cast<size_t>(_mm_cvtsi128_si64(more)) +
                   static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(more, more)));
  const size_t f = static_cast<size_t>(_mm_cvtsi128_si64(fewer)) +
                   static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(fewer, fewer)));
  return std::max(m, f);
#else
  size_t m = 0, f = 0;
  for (size_t i = 0; i < 32; ++i) {
    if (x[i] > y[i]) m += x[i] - y[i];
    if (y[i] > x[i]) f += y[i] - x[i];
  }
  return std::max(m, f);
#endif
}

bool forgivingManualCommandsEnabledFromEnvironment() {
  const char* raw = std::getenv("OMBREL_FORGIVING_MANUAL_COMMANDS");
  if (!raw) return true;
  std::string v = base::TrimLower(raw);
  return !(v == "0" || v == "off" || v == "false" || v == "disabled");
}

BoundedPhrase boundedManualIndexPhrase(std::string_view text) {
  if (text.size() > kMaxManualPhraseBytes) return {};
  std::string_view t = base::TrimUnicodeSpace(text);
  if (t.empty() || base::CodePointCount(t) > kMaxManualPhraseCodePoints) return {};
  return {t, true};
}

bool HasIndexableManualCommands(const std::vector<ManualCommand>& commands) {
  size_t n = std::min(commands.size(), kMaxManualIndexCommands);
  for (size_t i = 0; i < n; ++i) {
    const ManualCommand& c = commands[i];
    if (!c.Enabled) continue;
    if (boundedManualIndexPhrase(c.Phrase).indexable) return true;
    size_t aliases = std::min(c.Aliases.size(), kMaxManualAliases);
    for (size_t a = 0; a < aliases; ++a) {
      if (boundedManualIndexPhrase(c.Aliases[a]).indexable) return true;
    }
  }
  return false;
}

base::Sha256Digest manualCommandIndexSignature(const std::vector<ManualCommand>& commands) {
  std::string bytes;
  AppendU64(bytes, commands.size());
  for (const ManualCommand& c : commands) {
    bytes.push_back(c.Enabled ? '\1' : '\0');
    AppendBounded(bytes, c.Phrase);
    size_t aliases = std::min(c.Aliases.size(), kMaxManualAliases);
    AppendU64(bytes, aliases);
    for (size_t a = 0; a < aliases; ++a) AppendBounded(bytes, c.Aliases[a]);
  }
  return base::Sha256(bytes);
}

bool PreparedManualIndex::Matches(const std::vector<ManualCommand>& commands) const {
  if (commands.size() > kMaxManualIndexCommands) return false;
  return manualCommandIndexSignature(commands) == signature_;
}

void manualMatchIndex::addPhrase(size_t command_index, std::string_view text) {
  std::string_view trimmed = base::TrimUnicodeSpace(text);
  if (trimmed.empty() || base::CodePointCount(trimmed) > kMaxManualPhraseCodePoints) return;
  manualMatchPhrase p;
  p.commandIndex = command_index;
  p.display = std::string(trimmed);
  p.preserveA = manualPhraseUsesLetterA(trimmed);
  FuzzyPhrase f = normaliseManualFuzzyPhrase(trimmed, p.preserveA);
  if (f.tokens.size() < 2 || base::CodePointCount(f.core) > kMaxManualPhraseCodePoints) return;
  p.core = std::move(f.core);
  p.tokens = std::move(f.tokens);
  p.hardModifier = manualHasHardModifier(p.tokens);
  p.sides = manualOppositeSides(p.tokens);
  for (char ch : p.core) {
    if (ch != ' ') p.compact.push_back(ch);
  }
  p.core32 = DecodeCodePoints(p.core);
  p.compact32 = DecodeCodePoints(p.compact);
  p.bag = MakeCodePointBag(p.core32);

  size_t number = phrases_.size();
  std::set<std::string_view> seen;
  for (size_t i = 0; i + 1 < p.tokens.size(); ++i) compounds_.insert(p.tokens[i] + p.tokens[i + 1]);
  for (const std::string& t : p.tokens) {
    auto [it, added] = words_.try_emplace(t, static_cast<uint32_t>(words_.size()));
    if (added) {
      std::u32string t32 = DecodeCodePoints(t);
      wordTexts_.push_back(t);
      wordBags_.push_back(MakeCodePointBag(t32));
      wordTexts32_.push_back(std::move(t32));
    }
    p.tokenIDs.push_back(it->second);
  }
  for (const std::string& t : p.tokens) {
    if (base::CodePointCount(t) <= 3 || !seen.insert(t).second) continue;
    anchors_[t].numbers.push_back(number);
  }
  filters_.push_back({p.sides, static_cast<uint16_t>(p.core32.size()),
                      static_cast<uint16_t>(p.compact32.size()), p.hardModifier, p.preserveA});
  bags_.push_back(p.bag);
  phrases_.push_back(std::move(p));
}

void manualMatchIndex::finish() {
  auto head = [&](size_t number) {
    const manualMatchPhrase& p = phrases_[number];
    return static_cast<uint32_t>(p.tokens.size()) | (p.preserveA ? kKeepsA : 0);
  };
  for (auto& [token, list] : anchors_) {
    std::vector<size_t> order = list.numbers;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const uint32_t ha = head(a), hb = head(b);
      if (ha != hb) return ha < hb;
      return phrases_[a].tokenIDs[0] < phrases_[b].tokenIDs[0];
    });
    list.records.clear();
    for (size_t at = 0; at < order.size();) {
      const uint32_t h = head(order[at]);
      const uint32_t first = phrases_[order[at]].tokenIDs[0];
      size_t end = at;
      while (end < order.size() && head(order[end]) == h && phrases_[order[end]].tokenIDs[0] == first) ++end;
      list.records.push_back(h);
      list.records.push_back(first);
      list.records.push_back(static_cast<uint32_t>(end - at));
      for (; at < end; ++at) {
        list.records.push_back(static_cast<uint32_t>(order[at]));
        const std::vector<uint32_t>& ids = phrases_[order[at]].tokenIDs;
        list.records.insert(list.records.end(), ids.begin(), ids.end());
      }
    }
    list.records.shrink_to_fit();
  }
}

manualMatchIndex::Outcome manualMatchIndex::resolveForgiving(
    std::string_view utterance, const std::vector<ManualCommand>& commands,
    const std::string* manual) const {
  return resolve(utterance, commands, true, manual);
}

manualMatchIndex::Outcome manualMatchIndex::resolveForgivingExhaustive(
    std::string_view utterance, const std::vector<ManualCommand>& commands) const {
  return resolve(utterance, commands, false);
}

manualMatchIndex::Outcome manualMatchIndex::resolve(std::string_view utterance,
                                                    const std::vector<ManualCommand>& commands,
                                                    bool prune, const std::string* manual) const {
  Outcome out;
  if (base::CodePointCount(utterance) > kMaxManualUtteranceCodePoints || phrases_.empty()) {
    return out;
  }
  // The plain form is the one that keeps "a" without its "a" tokens: the same when it has none.
  const FuzzyPhrase kept_a = manual ? normaliseManualFuzzyPhraseOf(utterance, *manual, true)
                                    : normaliseManualFuzzyPhrase(utterance, true);
  bool uses_a = manualInputUsesLetterA(utterance, kept_a);
  std::optional<FuzzyPhrase> plain_storage;
  if (std::find(kept_a.tokens.begin(), kept_a.tokens.end(), "a") != kept_a.tokens.end()) {
    FuzzyPhrase& f = plain_storage.emplace();
    for (const std::string& t : kept_a.tokens) {
      if (t != "a") f.tokens.push_back(t);
    }
    f.core = base::JoinText(f.tokens, " ");
  }
  const FuzzyPhrase& plain_form = plain_storage ? *plain_storage : kept_a;
  if (plain_form.tokens.size() < 2 && kept_a.tokens.size() < 2) return out;

  // Candidates: phrases sharing a token of at least four code points, plain variant first.
  // The quick path leaves out those the word test refuses, which score() would never keep; the
  // others keep their order, so ties go as they would among all.
  // Made on first use: an utterance that shares no token with the index needs neither.
  std::optional<WordPairs> plainPairs, withAPairs;
  auto pairsFor = [&](bool keeps_a) -> WordPairs& {
    std::optional<WordPairs>& pairs = keeps_a ? withAPairs : plainPairs;
    if (!pairs) pairs.emplace(*this, keeps_a ? kept_a.tokens : plain_form.tokens);
    return *pairs;
  };
  std::vector<size_t> candidates;
  std::vector<uint8_t> taken;  // by phrase number; made when a token is found
  // The quick path marks only the phrases it keeps: the word test's answer is the phrase's
  // whichever token found it, so a refused phrase is refused again.
  std::vector<uint64_t> kept;
  std::vector<size_t> found;  // one token's phrases that pass, put back in list order
  // With one form (no "a" to drop) a second pass would find every phrase seen.
  const FuzzyPhrase* variants[] = {&plain_form, &kept_a};
  const size_t forms = plain_storage ? 2 : 1;
  for (size_t f = 0; f < forms; ++f) {
    for (const std::string& t : variants[f]->tokens) {
      if (base::CodePointCount(t) < 4) continue;
      auto it = anchors_.find(t);
      if (it == anchors_.end()) continue;
      if (!prune) {
        if (taken.empty()) taken.assign(phrases_.size(), 0);
        for (size_t number : it->second.numbers) {
          if (taken[number]) continue;
          taken[number] = 1;
          candidates.push_back(number);
        }
        continue;
      }
      if (kept.empty()) kept.assign((phrases_.size() + 63) / 64, 0);
      found.clear();
      const std::vector<uint32_t>& records = it->second.records;
      for (size_t at = 0; at < records.size();) {
        const uint32_t count = records[at] & ~kKeepsA;
        const bool keeps_a = (records[at] & kKeepsA) != 0;
        const uint32_t first = records[at + 1];
        const size_t members = records[at + 2];
        const size_t begin = at + 3;
        at = begin + members * (1 + count);
        WordPairs& pairs = pairsFor(keeps_a || uses_a);
        if (!pairs.MayBeCompatible(&first, 1, count)) continue;
        for (size_t r = begin; r < at; r += 1 + count) {
          const size_t number = records[r];
          if (kept[number / 64] & (uint64_t{1} << (number % 64))) continue;
          if (pairs.LaterWordsMayBeCompatible(records.data() + r + 1, count)) found.push_back(number);
        }
      }
      std::sort(found.begin(), found.end());
      for (size_t number : found) {
        kept[number / 64] |= uint64_t{1} << (number % 64);
        candidates.push_back(number);
      }
    }
  }
  if (candidates.empty()) return out;
  const InputVariant with_a = MakeVariant(kept_a);
  std::optional<InputVariant> plain_variant;
  if (plain_storage) plain_variant = MakeVariant(*plain_storage);
  const InputVariant& plain = plain_variant ? *plain_variant : with_a;

  std::map<size_t, manualMatchScore> compatible, executable;
  double topExecutableScore = 0;  // the best executable score so far
  auto score = [&](size_t number, size_t rank) {
    const manualMatchPhrase& p = phrases_[number];
    const bool a = filters_[number].preserveA || uses_a;
    const InputVariant& v = a ? with_a : plain;
    const std::vector<std::string>& tokens = v.fuzzy->tokens;
    WordPairs& pairs = pairsFor(a);
    // The exhaustive reference works everything out afresh.
    TokenCompatibility compat =
        prune ? pairs.Compatibility(p) : manualTokenCompatibility(tokens, p.tokens);
    if (!compat.compatible) return;
    double score = 0.45 * manualStringSimilarity(v.core32, p.core32) +
                   0.40 * manualStringSimilarity(v.compact32, p.compact32) +
                   0.15 * (prune ? pairs.Coverage(p) : manualTokenCoverage(tokens, p.tokens));
    Keep(compatible, p.commandIndex, p.display, score, rank);
    if (compat.executable) {
      Keep(executable, p.commandIndex, p.display, score, rank);
      topExecutableScore = std::max(topExecutableScore, score);
    }
  };
  struct Pending {
    double bound;
    size_t number, rank;
  };
  std::vector<Pending> pending;
  pending.reserve(candidates.size());
  for (size_t rank = 0; rank < candidates.size(); ++rank) {
    const size_t number = candidates[rank];
    const manualPhraseFilter& p = filters_[number];
    const InputVariant& v = (p.preserveA || uses_a) ? with_a : plain;
    const std::vector<std::string>& tokens = v.fuzzy->tokens;
    if (tokens.size() < 2 || v.hardModifier || p.hardModifier ||
        manualSidesConflict(v.sides, p.sides)) {
      continue;
    }
    size_t n = v.core32.size(), m = p.coreLength;
    size_t larger = std::max(n, m), smaller = std::min(n, m);
    if (larger == 0 ||
        static_cast<double>(smaller) / static_cast<double>(larger) < kLengthRatio) {
      continue;
    }
    if (!prune) {
      score(number, rank);
      continue;
    }
    // The score is at most this: the distances are at least the bag distances, the coverage
    // at most 1 (summed in the score's own order, so rounding cannot cross it).
    const CodePointBag& bag = bags_[number];
    const double bound =
        0.45 * SimilarityBound(BagDistance(v.bag, bag, false), n, m) +
        0.40 * SimilarityBound(BagDistance(v.bag, bag, true), v.compact32.size(), p.compactLength) +
        0.15 * 1.0;
    pending.push_back({bound, number, rank});
  }

  // Best bounds first. A candidate below the cut cannot decide the answer: below kDecisiveScore
  // it can reach neither a match nor a rival of one; below the best executable score less the
  // gap it can be neither the best nor a rival within the gap. The rest are set aside unscored.
  // Those below kDecisiveScore are set aside whatever is scored, so only the others are sorted
  // (by bound, then gathering order, as a stable sort by bound would leave them).
  const auto decisive = std::partition(pending.begin(), pending.end(), [](const Pending& c) {
    return c.bound >= kDecisiveScore;
  });
  std::vector<Pending> setAside(decisive, pending.end());
  pending.erase(decisive, pending.end());
  // Taken from a heap in that order: usually only the first few are scored before the cut, so
  // sorting the rest would be wasted. Ranks are unique, so the order is the sorted one.
  const auto later = [](const Pending& a, const Pending& b) {
    return a.bound < b.bound || (a.bound == b.bound && a.rank > b.rank);
  };
  std::make_heap(pending.begin(), pending.end(), later);
  while (!pending.empty()) {
    const double cut = std::max(kDecisiveScore, topExecutableScore - kAmbiguityGap - 0.01);
    if (pending.front().bound < cut) {
      // Scored, if at all, in any order: a tie goes to the earlier rank whatever the order.
      setAside.insert(setAside.end(), pending.begin(), pending.end());
      break;
    }
    std::pop_heap(pending.begin(), pending.end(), later);
    score(pending.back().number, pending.back().rank);
    pending.pop_back();
  }

  // Set-aside candidates change one answer only: they may hold an executable candidate whose
  // mere presence turns a compatible-only ambiguity into no answer. Score them then.
  const manualMatchScore* topExecutable = Highest(executable);
  if (!setAside.empty() && !(topExecutable && topExecutable->score > 0)) {
    const manualMatchScore* top = Highest(compatible);
    if (top) {
      size_t j = top->commandIndex;
      const manualMatchScore* runner = Highest(compatible, &j);
      if (runner && runner->score > 0 && top->score - runner->score < kAmbiguityGap) {
        for (const Pending& c : setAside) score(c.number, c.rank);
      }
    }
  }

  if (const manualMatchScore* best = Highest(executable); best && best->score > 0) {
    size_t k = best->commandIndex;
    const manualMatchScore* rival = Highest(compatible, &k);
    double c = rival ? rival->score : 0;
    if (best->score < ThresholdFor(commands, k) || k >= commands.size()) return out;
    out.handled = true;
    if (c > 0 && best->score - c < kAmbiguityGap) {
      out.result = Ambiguous();
      return out;
    }
    const ManualCommand& cmd = commands[k];
    out.result.Matched = true;
    out.result.Action = cmd.Action;
    out.result.ActionType = cmd.ActionType;
    out.result.InputKind = cmd.InputKind;
    out.result.Source = "manual_fuzzy";
    out.result.MatchedPhrase = *best->matchedPhrase;
    out.result.TTSText = cmd.TtsResponse;
    out.result.Confidence = best->score;
    return out;
  }

  // Nothing executable: a compatible-only candidate can only make the answer ambiguous.
  const manualMatchScore* top = Highest(compatible);
  if (!top) return out;
  size_t j = top->commandIndex;
  const manualMatchScore* runner = Highest(compatible, &j);
  double l = runner ? runner->score : 0;
  if (top->score > 0 && l > 0 && top->score >= ThresholdFor(commands, j) &&
      top->score - l < kAmbiguityGap) {
    out.handled = true;
    out.result = Ambiguous();
  }
  return out;
}

base::Result<manualMatchIndex> buildManualMatchIndex(const base::Context& ctx,
                                                     const std::vector<ManualCommand>& commands) {
  manualMatchIndex index;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    const ManualCommand& c = commands[i];
    if (!c.Enabled) continue;
    std::string phrase_form;
    if (BoundedPhrase b = boundedManualIndexPhrase(c.Phrase); b.indexable) {
      phrase_form = commandtext::ManualPhrase(b.text);
      index.addPhrase(i, b.text);
    }
    std::vector<std::string> alias_forms;
    size_t aliases = std::min(c.Aliases.size(), kMaxManualAliases);
    for (size_t a = 0; a < aliases; ++a) {
      if (base::Error err = ctx.Err()) return base::Fail(err);
      BoundedPhrase b = boundedManualIndexPhrase(c.Aliases[a]);
      if (!b.indexable) continue;
      std::string form = commandtext::ManualPhrase(b.text);
      if (form.empty() || form == phrase_form ||
          std::find(alias_forms.begin(), alias_forms.end(), form) != alias_forms.end()) {
        continue;
      }
      alias_forms.push_back(form);
      index.addPhrase(i, b.text);
    }
  }
  index.finish();
  return index;
}

base::Result<std::shared_ptr<const PreparedManualIndex>> PrepareManualIndex(
    const base::Context& ctx, const std::vector<ManualCommand>& commands) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (commands.size() > kMaxManualIndexCommands) {
    return base::Failf("manual command index limit exceeded: {} commands", commands.size());
  }
  try {
    auto built = buildManualMatchIndex(ctx, commands);
    if (!built) return base::Fail(built.error());
    auto matcher = std::make_shared<const manualMatchIndex>(std::move(*built));
    return std::make_shared<const PreparedManualIndex>(manualCommandIndexSignature(commands),
                                                       std::move(matcher));
  } catch (const std::exception& e) {
    return base::Failf("manual command index build panic: {}", e.what());
  } catch (...) {
    return base::Failf("manual command index build panic: {}", "unknown fault");
  }
}

}  // namespace ombrel::resolver
