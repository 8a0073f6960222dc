#include "app/analytics/values.h"

#include <cmath>
#include <cstdlib>

#include "base/text/ascii.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"

namespace ombrel::app {
namespace {

constexpr int64_t kDefaultTextLimit = 120;

bool IdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-' || c == '/';
}

}  // namespace

bool validProductAnalyticsValue(const AnalyticsValue& value, const productAnalyticsProperty& property) {
  if (property.Type == "number" || property.Type == "integer") {
    double v = 0;
    if (const auto* i = std::get_if<int64_t>(&value)) {
      v = static_cast<double>(*i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      v = *d;
    } else {
      return false;
    }
    if (std::isnan(v)) return false;
    if (property.Type == "integer" && std::trunc(v) != v) return false;
    if (property.Minimum && !(v >= *property.Minimum)) return false;
    if (property.Maximum && !(v <= *property.Maximum)) return false;
    return true;
  }
  const auto* text = std::get_if<std::string>(&value);
  if (!text || text->empty()) return false;
  const int64_t limit = property.MaximumLength > 0 ? property.MaximumLength : kDefaultTextLimit;
  if (static_cast<int64_t>(text->size()) > limit) return false;
  if (property.Type == "enum") {
    for (const std::string& allowed : property.Values) {
      if (allowed == *text) return true;
    }
    return false;
  }
  return normaliseAnalyticsIdentifier(*text, static_cast<size_t>(limit)) == *text;
}

std::string normaliseAnalyticsIdentifier(std::string_view text, size_t maximumLength) {
  std::string_view t = base::TrimUnicodeSpace(text);
  if (t.size() > maximumLength) t = t.substr(0, maximumLength);
  if (t.empty()) return "unknown";
  for (char c : t) {
    if (!IdentifierChar(c)) return "unknown";
  }
  return std::string(t);
}

base::Result<std::string> randomAnalyticsID(base::RandomSource& random) {
  auto bytes = random.Bytes(16);
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "generate analytics identifier"));
  std::string b = std::move(*bytes);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto c = static_cast<unsigned char>(b[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

bool isAnalyticsID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!base::IsLowerHex(std::string_view(&c, 1))) {
      return false;
    }
  }
  return true;
}

std::string hashAnalyticsIdentifier(std::string_view text) { return base::Sha256Hex(text); }

std::chrono::nanoseconds analyticsRetryDelay(int64_t failedAttempts, base::RandomSource& random) {
  int64_t n = failedAttempts;
  if (n < 1) n = 1;
  if (n > 10) n = 10;
  int64_t jitter = 0;
  if (auto b = random.Bytes(1)) jitter = static_cast<unsigned char>((*b)[0]);
  return std::chrono::seconds(int64_t{1} << n) + std::chrono::milliseconds(jitter);
}

std::string analyticsTrafficClassOf(std::string_view configured) {
  const std::string v = base::ToLowerASCII(base::TrimUnicodeSpace(configured));
  if (v == "internal" || v == "automated") return v;
  return "external";
}

std::string configuredAnalyticsTrafficClass() {
  const char* v = std::getenv("OMBREL_ANALYTICS_TRAFFIC_CLASS");
  return analyticsTrafficClassOf(v ? v : "");
}

uint64_t nextPrivacyEpoch(uint64_t epoch) {
  if (epoch == UINT64_MAX) return 1;
  if (epoch == 0) return 2;
  return epoch + 1;
}

std::string analyticsResolutionSource(std::string_view source) {
  const std::string s = base::ToLowerASCII(base::TrimUnicodeSpace(source));
  if (s == "ai" || s == "gateway") return "ai";
  if (s == "cached" || s == "seeded" || s == "proximity") return "cached";
  if (s == "manual" || s == "sequence" || s == "manual_fuzzy") return "manual";
  if (s == "learned" || s == "correction") return "learned";
  if (s == "imported") return "imported";
  return "";
}

std::pair<std::string, std::string> analyticsProfileType(std::string_view gameID) {
  const std::string id = base::ToLowerASCII(base::TrimUnicodeSpace(gameID));
  if (id == "star-citizen") return {"supported", normaliseAnalyticsIdentifier(id, 64)};
  if (id == "dcs-world" || id == "msfs-2024" || id == "ready-or-not" || id == "elite-dangerous") {
    return {"test", normaliseAnalyticsIdentifier(id, 64)};
  }
  return {"custom", ""};
}

}  // namespace ombrel::app
