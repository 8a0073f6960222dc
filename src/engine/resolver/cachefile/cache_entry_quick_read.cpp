#include "engine/resolver/cachefile/cache_entry_quick_read.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/formats/json_raw.h"
#include "base/time/time.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

struct TimeField {
  base::Time CacheEntry::*member;
};
struct CompositeField {};
// A text that is the same in nearly every entry of a file: handed out from the decoder's table.
struct RepeatedText {
  base::SharedText CacheEntry::*member;
};
using Target = std::variant<base::SharedText CacheEntry::*, RepeatedText, int64_t CacheEntry::*, double CacheEntry::*,
                            bool CacheEntry::*, base::SharedTextList CacheEntry::*, TimeField,
                            CompositeField>;

struct Field {
  Target target;
  uint64_t bit;  // to find a repeated key
  size_t index;  // the field's place in the shared last texts and times
};

// Every key ReadJson reads from an entry; anything else is ignored there too.
const std::unordered_map<std::string_view, Field>& Fields() {
  static const auto* fields = [] {
    const std::pair<std::string_view, Target> list[] = {
        {"entry_id", &CacheEntry::EntryID},
        {"phrase", &CacheEntry::Phrase},
        {"action", RepeatedText{&CacheEntry::Action}},
        {"action_type", RepeatedText{&CacheEntry::ActionType}},
        {"composite", CompositeField{}},
        {"composite_fingerprint", &CacheEntry::CompositeFingerprint},
        {"source", RepeatedText{&CacheEntry::Source}},
        {"entry_kind", RepeatedText{&CacheEntry::EntryKind}},
        {"alias_group", &CacheEntry::AliasGroup},
        {"state_sig", RepeatedText{&CacheEntry::StateSig}},
        {"bindingSetId", RepeatedText{&CacheEntry::BindingSetID}},
        {"confidence", &CacheEntry::Confidence},
        {"duration_ms", &CacheEntry::DurationMs},
        {"variable_template", &CacheEntry::VariableTemplate},
        {"variable_template_version", &CacheEntry::VariableTemplateVersion},
        {"variable_duration_min_ms", &CacheEntry::VariableDurationMinMs},
        {"variable_duration_max_ms", &CacheEntry::VariableDurationMaxMs},
        {"keywords", &CacheEntry::Keywords},
        {"max_gap", &CacheEntry::MaxGap},
        {"strict_order", &CacheEntry::StrictOrder},
        {"before_action_id", &CacheEntry::BeforeActionID},
        {"before_phrase", &CacheEntry::BeforePhrase},
        {"before_source", RepeatedText{&CacheEntry::BeforeSource}},
        {"contextual", &CacheEntry::Contextual},
        {"tts_text", &CacheEntry::TTSText},
        {"generic_tts_text", &CacheEntry::GenericTTSText},
        {"speech_locale", RepeatedText{&CacheEntry::SpeechLocale}},
        {"response_locale", RepeatedText{&CacheEntry::ResponseLocale}},
        {"input_policy_id", RepeatedText{&CacheEntry::InputPolicyID}},
        {"output_policy_id", RepeatedText{&CacheEntry::OutputPolicyID}},
        {"producer_policy_id", RepeatedText{&CacheEntry::ProducerPolicyID}},
        {"hit_count", &CacheEntry::HitCount},
        {"last_hit_at", TimeField{&CacheEntry::LastHitAt}},
        {"created_at", TimeField{&CacheEntry::CreatedAt}},
        {"updated_at", TimeField{&CacheEntry::UpdatedAt}},
        {"expires_at", TimeField{&CacheEntry::ExpiresAt}},
        {"profile_id", RepeatedText{&CacheEntry::ProfileID}},
        {"semantic_game_fingerprint", RepeatedText{&CacheEntry::SemanticGameFingerprint}},
        {"action_schema_fingerprint", RepeatedText{&CacheEntry::ActionSchemaFingerprint}},
        {"translation_fingerprint", RepeatedText{&CacheEntry::TranslationFingerprint}},
        {"binding_scope_fingerprint", RepeatedText{&CacheEntry::BindingScopeFingerprint}},
        {"generation_version", RepeatedText{&CacheEntry::GenerationVersion}},
        {"prompt_version", RepeatedText{&CacheEntry::PromptVersion}},
        {"promotion_state", RepeatedText{&CacheEntry::PromotionState}},
        {"stale", &CacheEntry::Stale},
    };
    static_assert(std::size(list) <= 64);
    auto* map = new std::unordered_map<std::string_view, Field>();
    size_t index = 0;
    for (const auto& [key, target] : list) {
      map->emplace(key, Field{target, uint64_t{1} << index, index});
      ++index;
    }
    return map;
  }();
  return *fields;
}

// A cursor over JSON text; every read fails (false) on what it leaves to the general reader,
// and on anything that is not valid JSON, so that what it reads whole needs no other check.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  void SkipSpace() {
    // The writer's files hold no space between tokens: one test passes every other byte.
    while (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) <= ' ' &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  bool AtEnd() {
    SkipSpace();
    return i_ == s_.size();
  }
  char Peek() {
    SkipSpace();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  bool TakeWord(std::string_view word) {
    SkipSpace();
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // The first byte from i on that does not stand for itself in a string literal as ASCII (a
  // quote, a backslash, a control or any byte of a longer UTF-8 sequence), or the size. Most
  // bytes are passed eight at a time.
  size_t Special(size_t i) const {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    static_assert(std::endian::native == std::endian::little);
    for (; i + 8 <= s_.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s_.data() + i, 8);
      // A test's false marks lie only above a true one: the lowest mark is the first such byte.
      if (const uint64_t marks = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) |
                                 hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'))) {
        return i + static_cast<size_t>(std::countr_zero(marks)) / 8;
      }
    }
    for (; i < s_.size(); ++i) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
    }
    return i;
  }

  // The first quote or backslash from i on, past valid UTF-8 sequences; npos at the end of the
  // text, at a control byte or at invalid UTF-8 (none of which a valid literal holds there).
  size_t QuoteOrEscape(size_t i) const {
    for (;;) {
      i = Special(i);
      if (i >= s_.size()) return std::string_view::npos;
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"' || c == '\\') return i;
      if (c < 0x80) return std::string_view::npos;
      const base::DecodedRune r = base::DecodeRune(s_.substr(i));
      if (r.cp == base::kReplacementChar && r.width == 1) return std::string_view::npos;
      i += r.width;
    }
  }

  // A key, only without escapes: an escaped key may name a field in another spelling. The
  // caller takes only keys it knows, which are plain ASCII.
  bool Key(std::string_view& out) {
    if (!Take('"')) return false;
    size_t end = i_;
    while (end < s_.size() && s_[end] != '"' && s_[end] != '\\') ++end;
    if (end >= s_.size() || s_[end] != '"') return false;
    out = s_.substr(i_, end - i_);
    i_ = end + 1;
    return true;
  }

  // The key `expected` (plain ASCII, as every key the caller knows is) when the text holds
  // exactly it next: its bytes are compared in place of a scan for the key's end.
  bool KeyIs(std::string_view expected) {
    SkipSpace();
    const size_t n = expected.size();
    if (s_.size() - i_ < n + 2 || s_[i_] != '"' || s_[i_ + 1 + n] != '"' ||
        std::memcmp(s_.data() + i_ + 1, expected.data(), n) != 0) {
      return false;
    }
    i_ += n + 2;
    return true;
  }

  // A string literal decoded, or null (then out is left alone).
  bool StringOrNull(std::string& out) {
    if (TakeWord("null")) return true;
    return String(out);
  }


  // A string literal's text: a view into the text when it has no escapes (nothing allocated),
  // else decoded into decoded, which out then views.
  bool StringText(std::string_view& out, std::string& decoded) {
    if (PlainString(out)) return true;
    if (!String(decoded)) return false;
    out = decoded;
    return true;
  }

  // A string literal without escapes, as a view into the text; false (nothing taken) for one
  // with escapes or anything else.
  bool PlainString(std::string_view& out) {
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    const size_t stop = QuoteOrEscape(i_ + 1);
    if (stop == std::string_view::npos || s_[stop] != '"') return false;
    out = s_.substr(i_ + 1, stop - i_ - 1);
    i_ = stop + 1;
    return true;
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    const size_t body = i_;
    for (size_t at = i_;;) {
      const size_t stop = QuoteOrEscape(at);
      if (stop == std::string_view::npos) return false;
      if (s_[stop] == '"') {
        std::optional<std::string> text = base::DecodeJsonStringBody(s_.substr(body, stop - body));
        if (!text) return false;
        out = std::move(*text);
        i_ = stop + 1;
        return true;
      }
      at = stop + 2;  // the escape's letter is checked by the decoder
      if (at > s_.size()) return false;
    }
  }

  // The literal of a number, of JSON's form, for the caller to read.
  bool Number(std::string_view& out) {
    SkipSpace();
    const size_t begin = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!Digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!Digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digits()) return false;
    }
    out = s_.substr(begin, i_ - begin);
    return true;
  }

 private:
  // One or more digits.
  bool Digits() {
    const size_t begin = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > begin;
  }


  std::string_view s_;
  size_t i_ = 0;
};

bool IsIntegerLiteral(std::string_view n) {
  return n.find_first_of(".eE") == std::string_view::npos;
}

// An integer as the record reader takes it: a literal without fraction or exponent that fits.
bool ReadInt(std::string_view literal, int64_t& out) {
  if (!IsIntegerLiteral(literal)) return false;  // refused there: "expected an integer"
  auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), out);
  return ec == std::errc() && p == literal.data() + literal.size();
}

// Any number as a double, as the document holds it: an integer literal as its integer
// converted, any other literal correctly rounded (as strtod does).
bool ReadFloat(std::string_view literal, double& out) {
  const char* end = literal.data() + literal.size();
  if (IsIntegerLiteral(literal)) {
    if (literal.front() == '-') {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(literal.data(), end, v);
      if (ec != std::errc() || p != end) return false;
      out = static_cast<double>(v);
    } else {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(literal.data(), end, v);
      if (ec != std::errc() || p != end) return false;
      out = static_cast<double>(v);
    }
    return true;
  }
  auto [p, ec] = std::from_chars(literal.data(), end, out);
  return ec == std::errc() && p == end;
}

// The distinct texts of a field kept in a decoder's table: enough for the kinds, locales and
// policies that repeat, while a text that differs in every entry (an action ID) is not kept.
constexpr size_t kRepeatedTexts = 1024;

bool ReadValue(Cursor& c, const Field& field, CacheEntry& e, CacheEntryQuickReadShared* shared) {
  struct Visitor {
    Cursor& c;
    CacheEntry& e;
    CacheEntryQuickReadShared* shared;
    size_t index;
    bool operator()(base::SharedText CacheEntry::*m) const {
      if (c.TakeWord("null")) return true;
      std::string_view text;
      std::string decoded;
      if (!c.StringText(text, decoded)) return false;
      // A primary names its own phrase as its group (the phrase comes first): one block holds both.
      if (m == &CacheEntry::AliasGroup && e.Phrase == text) {
        e.AliasGroup = e.Phrase;
      } else {
        e.*m = shared ? shared->arena.Make(text) : base::SharedText(text);
      }
      return true;
    }
    bool operator()(RepeatedText f) const {
      if (!shared) return (*this)(f.member);
      if (c.TakeWord("null")) return true;
      std::string_view plain;
      std::string decoded;
      if (!c.StringText(plain, decoded)) return false;
      base::SharedText& last = shared->lastText[index];
      if (last.view() != plain) last = shared->table.Intern(plain, shared->arena, kRepeatedTexts);
      e.*(f.member) = last;
      return true;
    }
    bool operator()(int64_t CacheEntry::*m) const {
      if (c.TakeWord("null")) return true;
      std::string_view n;
      return c.Number(n) && ReadInt(n, e.*m);
    }
    bool operator()(double CacheEntry::*m) const {
      if (c.TakeWord("null")) return true;
      std::string_view n;
      return c.Number(n) && ReadFloat(n, e.*m);
    }
    bool operator()(bool CacheEntry::*m) const {
      if (c.TakeWord("null")) return true;
      if (c.TakeWord("true")) {
        e.*m = true;
        return true;
      }
      if (c.TakeWord("false")) {
        e.*m = false;
        return true;
      }
      return false;
    }
    bool operator()(base::SharedTextList CacheEntry::*m) const {
      if (c.TakeWord("null")) return true;
      if (!c.Take('[')) return false;
      // Read into a list kept by the thread, then packed into one text of the decoder's arena.
      thread_local std::vector<std::string> items;
      thread_local std::string packed;
      items.clear();
      if (!c.Take(']')) {
        do {
          items.emplace_back();
          if (!c.StringOrNull(items.back())) return false;  // a null item reads as ""
        } while (c.Take(','));
        if (!c.Take(']')) return false;
      }
      if (shared) {
        e.*m = base::SharedTextList::Make(items, shared->arena, packed);
      } else {
        e.*m = items;
      }
      return true;
    }
    bool operator()(TimeField f) const {
      if (c.TakeWord("null")) return true;
      // Times never need unescaping in practice; read in place, they allocate nothing.
      std::string_view plain;
      std::string decoded;
      if (!c.StringText(plain, decoded)) return false;
      // Most entries of a file share their times (the zero time, a batch's creation).
      CacheEntryQuickReadShared::LastTime* last = shared ? &shared->lastTime[index] : nullptr;
      if (last && !last->literal.empty() && last->literal == plain) {
        e.*(f.member) = last->time;
        return true;
      }
      auto t = base::ParseRFC3339(plain);
      if (!t) return false;
      e.*(f.member) = *t;
      if (last) {
        last->literal = plain;
        last->time = *t;
      }
      return true;
    }
    bool operator()(CompositeField) const { return c.TakeWord("null"); }
  };
  return std::visit(Visitor{c, e, shared, field.index}, field.target);
}

}  // namespace

bool ReadCacheEntryQuickly(std::string_view text, CacheEntry& out, CacheEntryQuickReadShared* shared) {
  const auto& fields = Fields();
  Cursor c(text);
  if (!c.Take('{')) return false;
  uint64_t seen = 0;
  // The entries of one file hold their keys in one order: the key found at each place in the
  // last entry this thread read is tried before the table.
  using Known = std::unordered_map<std::string_view, Field>::const_iterator;
  thread_local std::vector<Known> order;
  size_t place = 0;
  if (!c.Take('}')) {
    do {
      Known it;
      std::string_view key;
      if (place < order.size() && c.KeyIs(order[place]->first)) {
        if (!c.Take(':')) return false;
        it = order[place];
      } else {
        if (!c.Key(key) || !c.Take(':')) return false;
        // A key the record reader ignores may hold what the document parser refuses (an
        // overflowing number, an unpaired surrogate): left to them.
        it = fields.find(key);
        if (it == fields.end()) return false;
        if (place < order.size()) {
          order[place] = it;
        } else {
          order.push_back(it);
        }
      }
      ++place;
      if (seen & it->second.bit) return false;
      seen |= it->second.bit;
      if (!ReadValue(c, it->second, out, shared)) return false;
    } while (c.Take(','));
    if (!c.Take('}')) return false;
  }
  if (!c.AtEnd()) return false;
  // A primary names its own phrase as its group: one block holds both.
  if (!out.AliasGroup.empty() && out.AliasGroup == out.Phrase) out.AliasGroup = out.Phrase;
  return true;
}

}  // namespace ombrel::resolver
