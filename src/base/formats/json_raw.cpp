#include "base/formats/json_raw.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/formats/bounded_json.h"
#include "base/formats/json_depth_error.h"
#include "base/formats/nesting_refusal.h"
#include "base/text/unicode.h"

namespace ombrel::base {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u == '\'') return "'\\''";
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", u);
}

// The bytes that stand for themselves inside a string literal.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Walks JSON text; every function takes the offset of the first byte to look at.
class Scanner {
 public:
  explicit Scanner(std::string_view s, size_t depth_limit = kJsonDepthLimit)
      : s_(s), depth_limit_(depth_limit) {}

  size_t SkipSpace(size_t pos) const {
    while (pos < s_.size() && IsSpace(s_[pos])) ++pos;
    return pos;
  }

  // One value starting at pos (white space before it skipped); the offset just after it.
  Result<size_t> Value(size_t pos) const {
    std::vector<char> open;  // '{' or '[' of each enclosing container
    pos = SkipSpace(pos);
    for (;;) {
      // A value starts at pos.
      if (pos >= s_.size()) return Fail(Eof());
      const char c = s_[pos];
      bool done = true;  // the value at pos is complete once scanned
      if (c == '{' || c == '[') {
        if (open.size() >= depth_limit_) return Fail(RefusedNesting(JsonNestingTooDeep(depth_limit_)));
        open.push_back(c);
        pos = SkipSpace(pos + 1);
        if (pos < s_.size() && s_[pos] == (c == '{' ? '}' : ']')) {
          open.pop_back();
          ++pos;
        } else if (c == '{') {
          pos = TRY(KeyAndColon(pos));
          done = false;
        } else {
          done = false;
        }
      } else if (c == '"') {
        pos = TRY(String(pos));
      } else if (c == 't') {
        pos = TRY(Literal(pos, "true"));
      } else if (c == 'f') {
        pos = TRY(Literal(pos, "false"));
      } else if (c == 'n') {
        pos = TRY(Literal(pos, "null"));
      } else if (c == '-' || IsDigit(c)) {
        pos = TRY(Number(pos));
      } else {
        return Failf("invalid character {} looking for beginning of value", Describe(c));
      }
      if (!done) continue;
      // After a complete value: close containers or move on to the next member.
      for (;;) {
        if (open.empty()) return pos;
        pos = SkipSpace(pos);
        if (pos >= s_.size()) return Fail(Eof());
        const char d = s_[pos];
        const bool object = open.back() == '{';
        if (d == (object ? '}' : ']')) {
          open.pop_back();
          ++pos;
          continue;
        }
        if (d != ',') {
          return Failf("invalid character {} after {}", Describe(d),
                       object ? "object key:value pair" : "array element");
        }
        pos = SkipSpace(pos + 1);
        if (object) pos = TRY(KeyAndColon(pos));
        break;
      }
    }
  }

  // A key string and its colon at pos; the offset of the member's value.
  Result<size_t> KeyAndColon(size_t pos) const {
    if (pos >= s_.size()) return Fail(Eof());
    if (s_[pos] != '"') {
      return Failf("invalid character {} looking for beginning of object key string",
                   Describe(s_[pos]));
    }
    pos = SkipSpace(TRY(String(pos)));
    if (pos >= s_.size()) return Fail(Eof());
    if (s_[pos] != ':') return Failf("invalid character {} after object key", Describe(s_[pos]));
    return SkipSpace(pos + 1);
  }

  // A string literal at pos (its opening quote); the offset after its closing quote.
  Result<size_t> String(size_t pos) const {
    ++pos;
    while (pos < s_.size()) {
      pos = SkipPlain(pos);
      if (pos >= s_.size()) break;
      const auto c = static_cast<unsigned char>(s_[pos]);
      if (c == '"') return pos + 1;
      if (c < 0x20) return Failf("invalid character {} in string literal", Describe(s_[pos]));
      if (c == '\\') {
        if (pos + 1 >= s_.size()) break;
        const char e = s_[pos + 1];
        if (e == 'u') {
          for (size_t k = pos + 2; k < pos + 6; ++k) {
            if (k >= s_.size()) return Fail(Eof());
            if (!std::isxdigit(static_cast<unsigned char>(s_[k]))) {
              return Failf("invalid character {} in \\u hexadecimal character escape",
                           Describe(s_[k]));
            }
          }
          pos += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                   e == 'r' || e == 't') {
          pos += 2;
        } else {
          return Failf("invalid character {} in string escape code", Describe(e));
        }
        continue;
      }
      const DecodedRune r = DecodeRune(s_.substr(pos));
      if (r.cp == kReplacementChar && r.width == 1) {
        return Failf("invalid UTF-8 {} in string literal", Describe(s_[pos]));
      }
      pos += r.width;
    }
    return Fail(Eof());
  }

  // Past the bytes from pos that are ASCII other than controls, the quote and the backslash:
  // most of a string's bytes, passed over eight at a time while they last, then one at a time.
  size_t SkipPlain(size_t pos) const {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (pos + 8 <= s_.size()) {
      uint64_t w;
      std::memcpy(&w, s_.data() + pos, 8);
      const uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) |
                               hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'));
      if (special) break;
      pos += 8;
    }
    while (pos < s_.size() && kPlainBytes[static_cast<unsigned char>(s_[pos])]) ++pos;
    return pos;
  }

  Result<size_t> Number(size_t pos) const {
    auto digits = [&](std::string_view after) -> Result<size_t> {
      if (pos >= s_.size()) return Fail(Eof());
      if (!IsDigit(s_[pos])) return Failf("invalid character {} {}", Describe(s_[pos]), after);
      while (pos < s_.size() && IsDigit(s_[pos])) ++pos;
      return pos;
    };
    if (s_[pos] == '-') ++pos;
    if (pos < s_.size() && s_[pos] == '0') {
      ++pos;
    } else {
      TRY(digits("in numeric literal"));
    }
    if (pos < s_.size() && s_[pos] == '.') {
      ++pos;
      TRY(digits("after decimal point in numeric literal"));
    }
    if (pos < s_.size() && (s_[pos] == 'e' || s_[pos] == 'E')) {
      ++pos;
      if (pos < s_.size() && (s_[pos] == '+' || s_[pos] == '-')) ++pos;
      TRY(digits("in exponent of numeric literal"));
    }
    return pos;
  }

  Result<size_t> Literal(size_t pos, std::string_view word) const {
    for (size_t k = 0; k < word.size(); ++k) {
      if (pos + k >= s_.size()) return Fail(Eof());
      if (s_[pos + k] != word[k]) {
        return Failf("invalid character {} in literal {} (expecting '{}')", Describe(s_[pos + k]),
                     word, word[k]);
      }
    }
    return pos + word.size();
  }

 private:
  static Error Eof() { return Error::New("unexpected end of JSON input"); }

  std::string_view s_;
  size_t depth_limit_;
};

// The exact text of a value of valid JSON that starts at pos, and the offset after it.
std::pair<std::string_view, size_t> ValidValueAt(std::string_view s, size_t pos) {
  Scanner scan(s);
  pos = scan.SkipSpace(pos);
  const size_t end = scan.Value(pos).value_or(s.size());
  return {s.substr(pos, end - pos), end};
}

uint32_t Hex4(std::string_view s) {
  uint32_t v = 0;
  for (char c : s.substr(0, 4)) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
    else v |= uint32_t(c - 'A' + 10);
  }
  return v;
}

}  // namespace

std::string_view JsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull: return "null";
    case JsonKind::kBool: return "bool";
    case JsonKind::kNumber: return "number";
    case JsonKind::kString: return "string";
    case JsonKind::kArray: return "array";
    case JsonKind::kObject: return "object";
  }
  return "value";
}

Error CheckJsonSyntax(std::string_view text) {
  Scanner scan(text);
  auto end = scan.Value(0);
  if (!end) return end.error();
  const size_t rest = scan.SkipSpace(*end);
  if (rest < text.size()) {
    return Error::Format("invalid character {} after top-level value", Describe(text[rest]));
  }
  return {};
}

Result<size_t> JsonValueEnd(std::string_view text, size_t pos, size_t depth_limit) {
  return Scanner(text, depth_limit).Value(pos);
}

JsonKind KindOfJson(std::string_view valid) {
  const size_t start = Scanner(valid).SkipSpace(0);
  switch (start < valid.size() ? valid[start] : 'n') {
    case '{': return JsonKind::kObject;
    case '[': return JsonKind::kArray;
    case '"': return JsonKind::kString;
    case 't':
    case 'f': return JsonKind::kBool;
    case 'n': return JsonKind::kNull;
    default: return JsonKind::kNumber;
  }
}

std::vector<std::pair<std::string, std::string_view>> SplitJsonObject(std::string_view valid) {
  std::vector<std::pair<std::string, std::string_view>> out;
  Scanner scan(valid);
  size_t pos = scan.SkipSpace(0);
  if (pos >= valid.size() || valid[pos] != '{') return out;
  pos = scan.SkipSpace(pos + 1);
  while (pos < valid.size() && valid[pos] == '"') {
    const size_t key_end = scan.String(pos).value_or(valid.size());
    std::string key = DecodeJsonString(valid.substr(pos, key_end - pos));
    pos = scan.SkipSpace(scan.SkipSpace(key_end) + 1);  // past the colon
    auto [value, end] = ValidValueAt(valid, pos);
    out.emplace_back(std::move(key), value);
    pos = scan.SkipSpace(end);
    if (pos < valid.size() && valid[pos] == ',') pos = scan.SkipSpace(pos + 1);
  }
  return out;
}

std::vector<std::string_view> SplitJsonArray(std::string_view valid) {
  std::vector<std::string_view> out;
  Scanner scan(valid);
  size_t pos = scan.SkipSpace(0);
  if (pos >= valid.size() || valid[pos] != '[') return out;
  pos = scan.SkipSpace(pos + 1);
  while (pos < valid.size() && valid[pos] != ']') {
    auto [value, end] = ValidValueAt(valid, pos);
    out.push_back(value);
    pos = scan.SkipSpace(end);
    if (pos < valid.size() && valid[pos] == ',') pos = scan.SkipSpace(pos + 1);
  }
  return out;
}

namespace {

// One decoder for both callers: valid literals turn a lone surrogate into U+FFFD; a body not
// yet checked (strict) refuses it, and refuses any escape JSON does not have.
std::optional<std::string> DecodeEscapes(std::string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  auto hex4 = [&](size_t at, char32_t& cp) {
    if (at + 4 > s.size()) return false;
    for (char c : s.substr(at, 4)) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    cp = Hex4(s.substr(at));
    return true;
  };
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      if (strict && s[i] == '\\') return std::nullopt;
      out += s[i++];
      continue;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '"': case '\\': case '/': out += e; break;
      case 'u': {
        char32_t cp = 0;
        if (!hex4(i, cp)) {
          if (strict) return std::nullopt;
          cp = Hex4(s.substr(i));
        }
        i += 4;
        char32_t low = 0;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' &&
            hex4(i + 2, low) && low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else if (strict && cp >= 0xD800 && cp < 0xE000) {
          return std::nullopt;
        }
        AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
        break;
      }
      default:
        if (strict) return std::nullopt;
        out += e;
    }
  }
  return out;
}

}  // namespace

std::string DecodeJsonString(std::string_view lit) {
  if (lit.size() < 2) return {};
  return *DecodeEscapes(lit.substr(1, lit.size() - 2), false);
}

std::optional<std::string> DecodeJsonStringBody(std::string_view body) { return DecodeEscapes(body, true); }

}  // namespace ombrel::base
