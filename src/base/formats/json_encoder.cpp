#include "base/formats/json_encoder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>
#include "base/formats/json_raw.h"
#include "base/formats/json_text.h"
#include "base/text/unicode.h"

namespace ombrel::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.cp == kReplacementChar && r.width == 1) {
      out += "\\ufffd";  // one per invalid byte
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

// The shortest digits that read back as f, laid out as a plain decimal, or with an
// exponent for very small and very large magnitudes; the exponent has no leading zeros.
template <typename F>
void AppendFloat(std::string& out, F f) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));  // "-d.ddde+xx"
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string digits(1, s[0]);
  if (e > 1) digits.append(s.substr(2, e - 2));
  int exp = 0;
  std::from_chars(s.data() + e + 2, s.data() + s.size(), exp);
  if (s[e + 1] == '-') exp = -exp;

  const F abs = std::fabs(f);
  if (abs != 0 && (abs < F(1e-6) || abs >= F(1e21))) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return;
  }
  const int nd = static_cast<int>(digits.size());
  const int dp = exp + 1;  // digits before the decimal point
  if (dp > 0) {
    out.append(digits, 0, static_cast<size_t>(std::min(dp, nd)));
    if (dp > nd) out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out += '0';
  }
  if (nd > dp) {
    out += '.';
    if (dp < 0) out.append(static_cast<size_t>(-dp), '0');
    out.append(digits, static_cast<size_t>(std::max(dp, 0)));
  }
}

template <typename F>
std::string NonFiniteText(F f) {
  if (std::isnan(f)) return "NaN";
  return f < 0 ? "-Inf" : "+Inf";
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Removes insignificant white space and applies the HTML and line-separator escapes, which
// raw values get too. raw must be valid JSON.
void AppendCompact(std::string& out, std::string_view raw) {
  JsonStringTracker strings;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
        (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (!strings.Feed(c) && IsJsonSpace(c)) continue;
    out += c;
  }
}

void Newline(std::string& out, std::string_view prefix, std::string_view indent, int depth) {
  out += '\n';
  out += prefix;
  for (int i = 0; i < depth; ++i) out += indent;
}

template <typename J>
Result<std::string> Encode(const J& v) {
  JsonWriter w;
  w.Value(v);
  return w.Finish();
}

}  // namespace

void JsonWriter::SpillEvery(size_t bytes, Spill spill) {
  spill_at_ = spill ? bytes : SIZE_MAX;
  spill_ = std::move(spill);
}

void JsonWriter::SpillNow() {
  SetError(spill_(out_));
  out_.clear();  // its room is kept for the next bytes
}

bool JsonWriter::BeforeValue() {
  if (err_) return false;
  if (out_.size() >= spill_at_) {
    SpillNow();
    if (err_) return false;
  }
  if (stack_.empty()) {
    if (wrote_root_) {
      SetError(Error::New("json writer: more than one top-level value"));
      return false;
    }
    wrote_root_ = true;
    return true;
  }
  Frame& top = stack_.back();
  if (top.object) {
    if (!key_pending_) {
      SetError(Error::New("json writer: object value without a key"));
      return false;
    }
    key_pending_ = false;
    return true;
  }
  if (!top.empty) out_ += ',';
  top.empty = false;
  return true;
}

void JsonWriter::SetError(Error err) {
  if (!err_) err_ = std::move(err);
}

JsonWriter& JsonWriter::BeginObject() {
  if (BeforeValue()) {
    out_ += '{';
    stack_.push_back({.object = true});
  }
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  if (err_) return *this;
  if (stack_.empty() || !stack_.back().object || key_pending_) {
    SetError(Error::New("json writer: unbalanced end of object"));
    return *this;
  }
  out_ += '}';
  stack_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  if (BeforeValue()) {
    out_ += '[';
    stack_.push_back({.object = false});
  }
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  if (err_) return *this;
  if (stack_.empty() || stack_.back().object) {
    SetError(Error::New("json writer: unbalanced end of array"));
    return *this;
  }
  out_ += ']';
  stack_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  if (err_) return *this;
  if (stack_.empty() || !stack_.back().object || key_pending_) {
    SetError(Error::New("json writer: key outside an object"));
    return *this;
  }
  Frame& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  AppendString(out_, key);
  out_ += ':';
  key_pending_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view v) {
  if (BeforeValue()) AppendString(out_, v);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  if (BeforeValue()) out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  if (BeforeValue()) out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::Float64(double v) {
  if (!std::isfinite(v)) {
    SetError(Error::Format("json: unsupported value: {}", NonFiniteText(v)));
  } else if (BeforeValue()) {
    AppendFloat(out_, v);
  }
  return *this;
}

JsonWriter& JsonWriter::Float32(float v) {
  if (!std::isfinite(v)) {
    SetError(Error::Format("json: unsupported value: {}", NonFiniteText(v)));
  } else if (BeforeValue()) {
    AppendFloat(out_, v);
  }
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  if (BeforeValue()) out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  if (BeforeValue()) out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Time(const base::Time& t) {
  const std::string text = FormatRFC3339Nano(t);
  // RFC 3339 has room for four-digit years and offsets below 24 hours only.
  if (text.size() < 5 || text[4] != '-') {
    SetError(Error::New("encode time: year outside of range [0,9999]"));
    return *this;
  }
  if (text.back() != 'Z') {
    const std::string_view zone = std::string_view(text).substr(text.size() - 6);
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    if (std::isdigit(static_cast<unsigned char>(zone[0])) || hours >= 24) {
      SetError(Error::New("encode time: timezone hour outside of range [0,23]"));
      return *this;
    }
  }
  return String(text);
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  if (err_) return *this;
  if (CheckJsonSyntax(json)) {
    SetError(Error::New("json: invalid raw JSON value"));
    return *this;
  }
  if (BeforeValue()) AppendCompact(out_, json);
  return *this;
}

template <typename J>
void JsonWriter::WriteGeneric(const J& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::null: Null(); return;
    case Type::boolean: Bool(v.template get<bool>()); return;
    case Type::number_integer: Int(v.template get<int64_t>()); return;
    case Type::number_unsigned: Uint(v.template get<uint64_t>()); return;
    case Type::number_float: Float64(v.template get<double>()); return;
    case Type::string: String(v.template get_ref<const std::string&>()); return;
    case Type::array:
      BeginArray();
      for (const auto& e : v) WriteGeneric(e);
      EndArray();
      return;
    case Type::object:
      BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        Key(it.key());
        WriteGeneric(it.value());
      }
      EndObject();
      return;
    case Type::binary:
    case Type::discarded:
      break;
  }
  SetError(Error::Format("json: unsupported value of type {}", v.type_name()));
}

JsonWriter& JsonWriter::Value(const nlohmann::json& v) {
  WriteGeneric(v);
  return *this;
}

JsonWriter& JsonWriter::Value(const nlohmann::ordered_json& v) {
  WriteGeneric(v);
  return *this;
}

JsonWriter& JsonWriter::StringField(std::string_view key, std::string_view v, OmitEmpty omit) {
  if (omit == OmitEmpty::kYes && v.empty()) return *this;
  return Key(key).String(v);
}

JsonWriter& JsonWriter::IntField(std::string_view key, int64_t v, OmitEmpty omit) {
  if (omit == OmitEmpty::kYes && v == 0) return *this;
  return Key(key).Int(v);
}

JsonWriter& JsonWriter::UintField(std::string_view key, uint64_t v, OmitEmpty omit) {
  if (omit == OmitEmpty::kYes && v == 0) return *this;
  return Key(key).Uint(v);
}

JsonWriter& JsonWriter::Float64Field(std::string_view key, double v, OmitEmpty omit) {
  if (omit == OmitEmpty::kYes && v == 0) return *this;  // -0 too
  return Key(key).Float64(v);
}

JsonWriter& JsonWriter::Float32Field(std::string_view key, float v, OmitEmpty omit) {
  if (omit == OmitEmpty::kYes && v == 0) return *this;
  return Key(key).Float32(v);
}

JsonWriter& JsonWriter::BoolField(std::string_view key, bool v, OmitEmpty omit) {
  if (omit == OmitEmpty::kYes && !v) return *this;
  return Key(key).Bool(v);
}

JsonWriter& JsonWriter::TimeField(std::string_view key, const base::Time& t) {
  return Key(key).Time(t);
}

JsonWriter& JsonWriter::RawField(std::string_view key, std::string_view json, OmitEmpty omit) {
  if (omit == OmitEmpty::kYes && json.empty()) return *this;
  return Key(key).Raw(json);
}

JsonWriter& JsonWriter::StringArrayField(std::string_view key, const std::vector<std::string>& v,
                                         OmitEmpty omit) {
  return ArrayField(key, v, [](JsonWriter& w, const std::string& s) { w.String(s); }, omit);
}

Result<std::string> JsonWriter::Finish() {
  if (err_) return Fail(err_);
  if (!stack_.empty()) return Failf("json writer: unclosed array or object");
  if (!wrote_root_) return Failf("json writer: nothing written");
  return std::move(out_);
}

Result<std::string> EncodeJson(const nlohmann::json& v) { return Encode(v); }

Result<std::string> EncodeJson(const nlohmann::ordered_json& v) { return Encode(v); }

Result<std::string> EncodeJsonIndent(const nlohmann::json& v, std::string_view prefix,
                                     std::string_view indent) {
  return IndentJson(TRY(Encode(v)), prefix, indent);
}

Result<std::string> EncodeJsonIndent(const nlohmann::ordered_json& v, std::string_view prefix,
                                     std::string_view indent) {
  return IndentJson(TRY(Encode(v)), prefix, indent);
}

std::string IndentJson(std::string_view compact, std::string_view prefix, std::string_view indent) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool need_indent = false;  // just opened: "{}" and "[]" stay on one line
  bool in_string = false, escaped = false;
  for (const char c : compact) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (IsJsonSpace(c)) continue;
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      Newline(out, prefix, indent, ++depth);
    }
    switch (c) {
      case '{':
      case '[':
        need_indent = true;
        out += c;
        break;
      case ',':
        out += c;
        Newline(out, prefix, indent, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;
        } else {
          Newline(out, prefix, indent, --depth);
        }
        out += c;
        break;
      case '"':
        in_string = true;
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace ombrel::base
