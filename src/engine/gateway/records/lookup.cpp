#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "base/text/ascii.h"
#include "base/time/time.h"
#include "base/text/trim.h"
#include "base/http/url.h"
#include "engine/gateway/records/resolve_records.h"

namespace ombrel::gateway {

namespace {

std::string_view DropTrailingDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool IsRFC3339(std::string_view s, base::Time* out) {
  auto t = base::ParseRFC3339(s);
  if (!t) return false;
  if (out) *out = *t;
  return true;
}

bool PublicIPv4(const std::array<uint8_t, 4>& a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;  // unspecified, private, loopback, multicast
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  if (a[0] == 169 && a[1] == 254) return false;  // link-local
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return false;  // shared address space
  return !(a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255);
}

bool PublicIPv6(const std::array<uint8_t, 16>& a) {
  static const std::array<uint8_t, 10> kZero10{};
  // IPv4-mapped addresses follow the IPv4 rules.
  if (std::memcmp(a.data(), kZero10.data(), 10) == 0 && a[10] == 0xff && a[11] == 0xff)
    return PublicIPv4({a[12], a[13], a[14], a[15]});
  bool all_zero = true;
  for (int i = 0; i < 15; ++i) all_zero = all_zero && a[i] == 0;
  if (all_zero) return false;                               // :: and ::1
  if (a[0] == 0xff) return false;                           // multicast
  if (a[0] == 0xfe && (a[1] & 0xC0) == 0x80) return false;  // link-local
  if ((a[0] & 0xFE) == 0xfc) return false;                  // unique local fc00::/7
  return true;
}

}  // namespace

bool publicLookupHostname(std::string_view host) {
  std::string h = base::ToLowerASCII(DropTrailingDot(base::TrimASCIISpace(host)));
  if (h.empty() || h == "localhost" || h.ends_with(".localhost") || h.ends_with(".local") ||
      h.ends_with(".internal"))
    return false;
  std::array<uint8_t, 4> v4{};
  if (inet_pton(AF_INET, h.c_str(), v4.data()) == 1) return PublicIPv4(v4);
  std::array<uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, h.c_str(), v6.data()) == 1) return PublicIPv6(v6);
  return h.find(':') == std::string::npos && h.find('.') != std::string::npos;
}

bool ValidLookupResult(const LookupResult* r) {
  if (!r) return false;
  size_t answer = base::TrimASCIISpace(r->Answer).size();
  if (answer < 1 || answer > 1000) return false;
  if (!(r->Confidence >= 0 && r->Confidence <= 1)) return false;
  if (r->Sources.empty() || r->Sources.size() > 5) return false;
  if (r->Cache != "miss" && r->Cache != "exact" && r->Cache != "canonical") return false;
  base::Time retrieved, expires;
  if (!IsRFC3339(r->RetrievedAt, &retrieved) || !IsRFC3339(r->ExpiresAt, &expires)) return false;
  if (!(retrieved < expires)) return false;
  if (!r->SourceTime.empty() && !IsRFC3339(r->SourceTime, nullptr)) return false;
  for (const auto& s : r->Sources) {
    if (s.URL.size() > 2048) return false;
    auto u = base::ParseURL(s.URL);
    if (!u || (u->scheme != "http" && u->scheme != "https") || !u->userinfo.empty()) return false;
    if (!publicLookupHostname(u->host)) return false;
    size_t title = base::TrimASCIISpace(s.Title).size();
    if (title < 1 || title > 200) return false;
    std::string_view domain = base::TrimASCIISpace(s.Domain);
    if (domain.empty() || domain.size() > 253) return false;
    if (base::ToLowerASCII(DropTrailingDot(domain)) != base::ToLowerASCII(DropTrailingDot(u->host))) return false;
  }
  return true;
}

}  // namespace ombrel::gateway
