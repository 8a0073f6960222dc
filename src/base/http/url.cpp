#include "base/http/url.h"

#include "base/text/ascii.h"

#include <arpa/inet.h>

#include <algorithm>

namespace ombrel::base {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// s[i] is "%": is it followed by two hexadecimal digits?
bool ValidEscapeAt(std::string_view s, size_t i) {
  return i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2]);
}
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool IsPathChar(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/';
}
bool IsQueryChar(char c) { return IsPathChar(c) || c == '?'; }

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Checks one part of a URL: every character allowed by ok, or a well-formed %XX escape.
Error CheckPart(std::string_view s, bool (*ok)(char), std::string_view what) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (!ValidEscapeAt(s, i)) {
        return Error::Format("invalid URL escape {:?} in {}", std::string(s.substr(i, 3)), what);
      }
      i += 2;
    } else if (!ok(s[i])) {
      return Error::Format("invalid character {:?} in {}", std::string(1, s[i]), what);
    }
  }
  return Error();
}

enum class Mode { kQuery, kPathSegment };

bool ShouldEscape(char c, Mode mode) {
  if (IsUnreserved(c)) return false;
  if (mode == Mode::kPathSegment) {
    return std::string_view("$&+:=@").find(c) == std::string_view::npos;
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && mode == Mode::kQuery) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      AppendEscaped(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (!ValidEscapeAt(s, i)) {
        return Failf("invalid URL escape {:?}", std::string(s.substr(i, 3)));
      }
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::kQuery) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

Result<std::pair<std::string, std::string>> ParseHostPort(std::string_view hostport) {
  std::string_view host, port;
  bool has_port = false;
  if (hostport.starts_with('[')) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return Failf("missing \"]\" in host");
    host = hostport.substr(1, close - 1);
    in6_addr addr;
    if (inet_pton(AF_INET6, std::string(host).c_str(), &addr) != 1) {
      return Failf("invalid IPv6 address {:?}", std::string(host));
    }
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Failf("invalid characters after host {:?}", std::string(rest));
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    size_t colon = hostport.find(':');
    host = hostport.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = hostport.substr(colon + 1);
      has_port = true;
    }
    if (host.empty()) return Failf("missing host");
    for (char c : host) {
      if (!IsUnreserved(c) && !IsSubDelim(c)) {
        return Failf("invalid character {:?} in host", std::string(1, c));
      }
    }
  }
  if (has_port) {
    unsigned value = 0;
    bool digits =
        !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), IsDigit);
    for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    if (!digits || value == 0 || value > 65535)
      return Failf("invalid port {:?}", std::string(port));
  }
  return std::pair{base::ToLowerASCII(host), std::string(port)};
}

// Lexical clean of a slash-separated path, as for URL paths: "" gives ".".
std::string CleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

// Joins the non-empty elements with "/" and cleans the result; "" when all are empty.
std::string JoinSlashPath(std::span<const std::string> elems) {
  std::string joined;
  bool any = false;
  for (const std::string& e : elems) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  return any ? CleanSlashPath(joined) : "";
}

}  // namespace

std::string Url::HostPort() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) out += ":" + port;
  return out;
}

std::string Url::RequestURI() const {
  std::string out = path.empty() ? "/" : path;
  if (!raw_query.empty()) out += "?" + raw_query;
  return out;
}

Result<QueryValues> Url::Query() const { return ParseQuery(raw_query); }

std::string Url::String() const {
  std::string out = base::ToLowerASCII(scheme) + "://";
  if (!userinfo.empty()) out += userinfo + "@";
  Url lowered = *this;
  lowered.host = base::ToLowerASCII(host);
  out += lowered.HostPort();
  if (!path.empty() && path[0] != '/') out += '/';
  out += path;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

Result<Url> ParseURL(std::string_view text) {
  auto fail = [&](const Error& e) { return Fail(Wrapf(e, "parse URL {:?}", std::string(text))); };
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f)
      return fail(Error::Format("invalid character {:?}", std::string(1, c)));
  }
  Url u;
  std::string_view rest = text;
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return fail(Error::New("missing protocol scheme"));
  std::string_view scheme = rest.substr(0, colon);
  if (!IsAlpha(scheme[0]) || !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
      })) {
    return fail(Error::New("invalid protocol scheme"));
  }
  u.scheme = base::ToLowerASCII(scheme);
  rest.remove_prefix(colon + 1);
  if (!rest.starts_with("//")) return fail(Error::New("missing \"//\" after the scheme"));
  rest.remove_prefix(2);

  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (Error e = CheckPart(u.fragment, IsQueryChar, "fragment")) return fail(e);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (Error e = CheckPart(u.raw_query, IsQueryChar, "query")) return fail(e);
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path = rest.substr(slash);
  if (Error e = CheckPart(u.path, IsPathChar, "path")) return fail(e);

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (Error e = CheckPart(
            u.userinfo, [](char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; },
            "user information")) {
      return fail(e);
    }
  }
  auto hp = ParseHostPort(authority);
  if (!hp) return fail(hp.error());
  u.host = std::move(hp->first);
  u.port = std::move(hp->second);
  return u;
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (base::ToLowerASCII(host) == "localhost") return true;
  const std::string h(host);
  in_addr v4;
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  const Url b = TRY(ParseURL(base));
  const size_t colon = ref.find(':');
  if (colon != std::string_view::npos && colon > 0 && IsAlpha(ref[0]) &&
      std::all_of(ref.begin(), ref.begin() + static_cast<ptrdiff_t>(colon),
                  [](char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::string(ref);
  }
  if (ref.starts_with("//")) return b.scheme + ":" + std::string(ref);
  // The userinfo of base stays behind: a redirect does not carry credentials along.
  std::string root = b.scheme + "://" + b.HostPort();
  if (ref.starts_with("/")) return root + std::string(ref);
  const std::string path = b.path.empty() ? "/" : b.path;
  if (ref.starts_with("?")) return root + path + std::string(ref);
  return root + path.substr(0, path.rfind('/') + 1) + std::string(ref);
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQuery); }
std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQuery); }
Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

std::string EncodeQuery(std::span<const QueryPair> pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

void QueryValues::Add(std::string key, std::string value) {
  pairs_.emplace_back(std::move(key), std::move(value));
}

void QueryValues::Set(std::string key, std::string value) {
  Del(key);
  Add(std::move(key), std::move(value));
}

void QueryValues::Del(std::string_view key) {
  std::erase_if(pairs_, [&](const QueryPair& p) { return p.first == key; });
}

bool QueryValues::Has(std::string_view key) const {
  return std::any_of(pairs_.begin(), pairs_.end(),
                     [&](const QueryPair& p) { return p.first == key; });
}

std::string QueryValues::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return v;
  }
  return "";
}

std::vector<std::string> QueryValues::GetAll(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_) {
    if (k == key) out.push_back(v);
  }
  return out;
}

std::string QueryValues::Encode() const {
  std::vector<QueryPair> sorted = pairs_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QueryPair& a, const QueryPair& b) { return a.first < b.first; });
  return EncodeQuery(sorted);
}

Result<QueryValues> ParseQuery(std::string_view raw) {
  QueryValues values;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.find(';') != std::string_view::npos)
      return Failf("invalid semicolon separator in query");
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = QueryUnescape(part.substr(0, eq));
    if (!key) return Fail(key.error());
    std::string value;
    if (eq != std::string_view::npos) {
      auto v = QueryUnescape(part.substr(eq + 1));
      if (!v) return Fail(v.error());
      value = std::move(*v);
    }
    values.Add(std::move(*key), std::move(value));
  }
  return values;
}

Result<Url> JoinPath(const Url& base, std::span<const std::string_view> elems) {
  std::vector<std::string> parts;
  parts.emplace_back(base.path);
  parts.insert(parts.end(), elems.begin(), elems.end());
  std::string p;
  if (!parts[0].starts_with('/')) {
    // Rooted for the join so ".." cannot climb out, then made relative again.
    parts[0].insert(0, "/");
    p = JoinSlashPath(parts).substr(1);
  } else {
    p = JoinSlashPath(parts);
  }
  if (parts.back().ends_with('/') && !p.ends_with('/')) p += '/';
  if (!p.empty() && p[0] != '/') p.insert(0, "/");

  std::string escaped;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '%') {
      if (!ValidEscapeAt(p, i)) {
        return Failf("join URL path: invalid URL escape {:?}", p.substr(i, 3));
      }
      escaped += p.substr(i, 3);
      i += 2;
    } else if (IsPathChar(c)) {
      escaped += c;
    } else {
      AppendEscaped(escaped, static_cast<unsigned char>(c));
    }
  }
  Url out = base;
  out.path = std::move(escaped);
  return out;
}

Result<std::string> JoinPath(std::string_view base, std::span<const std::string_view> elems) {
  Url u = TRY(ParseURL(base));
  Url joined = TRY(JoinPath(u, elems));
  return joined.String();
}

}  // namespace ombrel::base
