#include "update/release/release_manifest.h"

#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/text/encoding.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "update/release/release_version.h"

namespace ombrel::update {
namespace {

using base::Error;
using nlohmann::json;

bool KeyIs(std::string_view key, std::string_view field) { return base::EqualFoldASCII(key, field); }

Error WrongType(std::string_view field, std::string_view type) {
  return Error::Format("json: cannot unmarshal into field {} of type {}", field, type);
}

Error Take(const json& v, std::string_view field, std::string* out) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return WrongType(field, "string");
  *out = v.get<std::string>();
  return Error();
}
Error Take(const json& v, std::string_view field, bool* out) {
  if (v.is_null()) return Error();
  if (!v.is_boolean()) return WrongType(field, "bool");
  *out = v.get<bool>();
  return Error();
}
Error Take(const json& v, std::string_view field, int64_t* out) {
  if (v.is_null()) return Error();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) {
    *out = int64_t(v.get<uint64_t>());
    return Error();
  }
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    *out = v.get<int64_t>();
    return Error();
  }
  return WrongType(field, "int64");
}

// Calls fn(field, value) for every key of obj that names one of fields, in document order.
template <typename Fn>
Error ForFields(const json& obj, std::initializer_list<std::string_view> fields, Fn fn) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    for (std::string_view f : fields) {
      if (KeyIs(it.key(), f)) {
        TRY(fn(f, *it));
        break;
      }
    }
  }
  return Error();
}

base::Result<Platform> DecodePlatform(const json& v) {
  Platform p;
  if (v.is_null()) return p;
  if (!v.is_object()) return base::Fail(WrongType("platforms", "Platform"));
  TRY(ForFields(v, {"fileName", "downloadRoute", "url", "checksum", "size", "minVersion"},
                [&](std::string_view f, const json& x) -> Error {
                  if (f == "fileName") return Take(x, f, &p.fileName);
                  if (f == "downloadRoute") return Take(x, f, &p.downloadRoute);
                  if (f == "url") return Take(x, f, &p.url);
                  if (f == "checksum") return Take(x, f, &p.checksum);
                  if (f == "size") return Take(x, f, &p.size);
                  return Take(x, f, &p.minVersion);
                }));
  return p;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string input(in), out;
  while (!input.empty()) {
    if (input.starts_with("../")) input.erase(0, 3);
    else if (input.starts_with("./")) input.erase(0, 2);
    else if (input.starts_with("/./")) input.erase(0, 2);
    else if (input == "/.") input = "/";
    else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      const size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") input.clear();
    else {
      size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      if (next == std::string::npos) next = input.size();
      out += input.substr(0, next);
      input.erase(0, next);
    }
  }
  return out;
}

bool HasScheme(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return s.find_first_of("/?#") > colon;
}

}  // namespace

base::Result<std::string> Platform::ParseChecksum() const {
  constexpr std::string_view kPrefix = "sha256:";
  if (!std::string_view(checksum).starts_with(kPrefix)) {
    return base::Failf("invalid checksum format: expected {} prefix", kPrefix);
  }
  const std::string_view hex = std::string_view(checksum).substr(kPrefix.size());
  if (hex.size() != 64) return base::Failf("invalid checksum: expected {} hexadecimal characters", 64);
  auto bytes = base::HexDecode(hex);
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "invalid checksum hexadecimal data"));
  return base::HexEncode(*bytes);
}

base::Result<UpdateManifest> decodeUpdateManifest(std::string_view body) {
  json v = base::ParseJson(body);
  if (v.is_discarded()) return base::Failf("invalid JSON");
  UpdateManifest m;
  if (v.is_null()) return m;
  if (!v.is_object()) return base::Fail(WrongType("", "UpdateManifest"));
  TRY(ForFields(v, {"available", "manifestVersion", "version", "changelog", "releaseDate",
                    "platforms", "critical", "forceUpdate"},
                [&](std::string_view f, const json& x) -> Error {
                  if (f == "available") return Take(x, f, &m.available);
                  if (f == "manifestVersion") return Take(x, f, &m.manifestVersion);
                  if (f == "version") return Take(x, f, &m.version);
                  if (f == "changelog") return Take(x, f, &m.changelog);
                  if (f == "releaseDate") return Take(x, f, &m.releaseDate);
                  if (f == "critical") return Take(x, f, &m.critical);
                  if (f == "forceUpdate") return Take(x, f, &m.forceUpdate);
                  if (x.is_null()) return Error();
                  if (!x.is_object()) return WrongType(f, "map");
                  m.platforms.clear();
                  for (auto it = x.begin(); it != x.end(); ++it) {
                    m.platforms[it.key()] = TRY(DecodePlatform(*it));
                  }
                  return Error();
                }));
  return m;
}

base::Result<std::optional<UpdateInfo>> validateUpdateManifest(const UpdateManifest& m,
                                                               std::string_view manifest_url,
                                                               std::string_view api_base_url) {
  if (m.manifestVersion != 1) {
    return base::Failf("unsupported release manifest version {}", m.manifestVersion);
  }
  if (!m.available) return std::optional<UpdateInfo>();
  auto it = m.platforms.find(std::string(kManifestPlatformKey));
  if (it == m.platforms.end()) {
    return base::Failf("manifest missing platform {}", base::Quote(kManifestPlatformKey));
  }
  const Platform& p = it->second;
  if (auto v = parseVersion(m.version); !v) {
    return base::Fail(base::Wrapf(v.error(), "parse latest version {}", base::Quote(m.version)));
  }
  const std::string checksum = TRY_WRAP(p.ParseChecksum(), "parse platform checksum");
  TRY_WRAP(validateSupportedInstallerSize(p.size), "validate platform installer size");
  const std::string min = base::TrimmedUnicode(p.minVersion);
  if (!min.empty()) {
    if (auto v = parseVersion(min); !v) {
      return base::Fail(base::Wrapf(v.error(), "parse platform minimum version {}", base::Quote(min)));
    }
  }
  std::string url;
  if (const std::string route = base::TrimmedUnicode(p.downloadRoute); !route.empty()) {
    const std::string resolved = TRY_WRAP(resolveDownloadURL(route, manifest_url, api_base_url),
                                          "parse API download URL");
    base::Url u = TRY_WRAP(base::ParseURL(resolved), "parse API download URL");
    base::QueryValues q = TRY_WRAP(u.Query(), "parse API download URL");
    q.Set("source", "client");
    u.raw_query = q.Encode();
    url = u.String();
  } else {
    url = TRY_WRAP(resolveDownloadURL(p.url, manifest_url, api_base_url), "parse download URL");
  }
  if (url.empty()) return base::Failf("platform download route is empty");
  UpdateInfo info;
  info.Version = m.version;
  info.Changelog = m.changelog;
  info.DownloadURL = url;
  info.Checksum = checksum;
  info.Size = p.size;
  info.MinVersion = min;
  return std::optional<UpdateInfo>(std::move(info));
}

std::string joinURL(std::string_view base, std::string_view path) {
  std::string b = base::TrimmedUnicode(base), p = base::TrimmedUnicode(path);
  while (!b.empty() && b.back() == '/') b.pop_back();
  size_t lead = 0;
  while (lead < p.size() && p[lead] == '/') ++lead;
  p.erase(0, lead);
  if (b.empty()) return "/" + p;
  if (p.empty()) return b;
  return b + "/" + p;
}

std::string effectiveURLPort(const base::Url& u) {
  if (!u.port.empty()) return u.port;
  if (KeyIs(u.scheme, "https")) return "443";
  if (KeyIs(u.scheme, "http")) return "80";
  return "";
}

bool sameURLOrigin(const base::Url& a, const base::Url& b) {
  return KeyIs(a.scheme, b.scheme) && KeyIs(a.host, b.host) &&
         effectiveURLPort(a) == effectiveURLPort(b);
}

base::Result<std::string> resolveDownloadURL(std::string_view reference, std::string_view base,
                                             std::string_view api_base_url) {
  const std::string ref = base::TrimmedUnicode(reference);
  if (ref.empty()) return std::string();
  if (HasScheme(ref)) {
    TRY(base::ParseURL(ref));
    return ref;
  }
  std::string b = base::TrimmedUnicode(base);
  if (b.empty()) b = base::TrimmedUnicode(api_base_url);
  auto parsed = base::ParseURL(b);
  if (!parsed) return joinURL(b, ref);
  base::Url u = *parsed;
  std::string_view r = ref;
  const size_t hash = r.find('#');
  u.fragment = hash == std::string_view::npos ? "" : std::string(r.substr(hash + 1));
  r = r.substr(0, hash);
  const size_t q = r.find('?');
  const std::string_view path = r.substr(0, q);
  const std::string query = q == std::string_view::npos ? "" : std::string(r.substr(q + 1));
  if (path.starts_with("//")) {
    const std::string out = u.scheme + ":" + ref;
    TRY(base::ParseURL(out));
    return out;
  }
  if (path.empty()) {
    if (q != std::string_view::npos) u.raw_query = query;
  } else if (path.starts_with('/')) {
    u.path = RemoveDotSegments(path);
    u.raw_query = query;
  } else {
    const size_t slash = u.path.rfind('/');
    const std::string merged =
        (slash == std::string::npos ? std::string("/") : u.path.substr(0, slash + 1)) + std::string(path);
    u.path = RemoveDotSegments(merged);
    u.raw_query = query;
  }
  const std::string out = u.String();
  TRY(base::ParseURL(out));
  return out;
}

std::string normaliseSHA256Checksum(std::string_view checksum) {
  std::string s = base::ToLowerSimple(base::TrimUnicodeSpace(checksum));
  if (s.starts_with("sha256:")) s.erase(0, 7);
  return s;
}

Error requireSecureReleaseURL(std::string_view url) {
  auto u = base::ParseURL(base::TrimUnicodeSpace(url));
  if (!u) return base::Wrap(u.error(), "parse release URL");
  if (u->scheme == "https") return Error();
  if (u->scheme == "http" && base::IsLoopbackHost(u->host)) return Error();
  return Error::Format("release URL {} must use https", base::Quote(u->String()));
}

}  // namespace ombrel::update
