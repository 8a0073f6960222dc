#include "bindings/definitions/yaml_scalar.h"

#include <charconv>
#include <string>

namespace ombrel::bindings {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllOf(std::string_view s, bool (*ok)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}

bool IsFloat(std::string_view s) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" ||
      s == "+.INF" || s == "-.inf" || s == "-.Inf" || s == "-.INF" || s == ".nan" ||
      s == ".NaN" || s == ".NAN") {
    return true;
  }
  // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Integer syntax, whether or not the value fits.
bool LooksLikeInt(std::string_view s) {
  if (s.starts_with("0x")) {
    return AllOf(s.substr(2), [](char c) {
      return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
  }
  if (s.starts_with("0o")) return AllOf(s.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  if (s.starts_with("0b")) return AllOf(s.substr(2), [](char c) { return c == '0' || c == '1'; });
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return AllOf(s, IsDigit);
}

}  // namespace

std::optional<bool> parseYamlBool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

std::optional<int64_t> parseYamlInt(std::string_view s) {
  if (!LooksLikeInt(s)) return std::nullopt;
  int base = 10;
  bool negative = false;
  if (s.starts_with("0x") || s.starts_with("0o") || s.starts_with("0b")) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Parsed with the sign so that the most negative value fits.
  std::string digits = negative ? "-" + std::string(s) : std::string(s);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool looksLikeYamlTimestamp(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t lo, size_t hi) {
    size_t n = 0;
    while (i < s.size() && n < hi && s[i] >= '0' && s[i] <= '9') ++i, ++n;
    return n >= lo;
  };
  auto dash = [&] { return i < s.size() && s[i] == '-' && (++i, true); };
  if (!(digits(4, 4) && dash() && digits(1, 2) && dash() && digits(1, 2))) return false;
  return i == s.size() || s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t';
}

YamlScalarKind resolvePlainScalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    return YamlScalarKind::kNull;
  }
  if (parseYamlBool(s)) return YamlScalarKind::kBool;
  if (LooksLikeInt(s)) return YamlScalarKind::kInt;
  if (IsFloat(s)) return YamlScalarKind::kFloat;
  return YamlScalarKind::kString;
}

}  // namespace ombrel::bindings
