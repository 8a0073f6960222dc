#include "app/auth/api/base_url.h"

#include "app/auth/text.h"
#include "base/text/ascii.h"
#include "base/http/url.h"

namespace ombrel::app {
namespace {

using auth_text::Blank;
using auth_text::Contains;

void TrimTrailingSlashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

// The authority as written in the text (after "//", before the path), without user info.
std::string RawHostPort(std::string_view text) {
  size_t start = text.find("//");
  if (start == std::string_view::npos) return "";
  std::string_view rest = text.substr(start + 2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

}  // namespace

BuildEndpoints BuildTimeEndpoints() { return {}; }

std::string normalizeAPIBaseURL(std::string_view url) {
  std::string text = base::TrimmedUnicode(url);
  if (text.empty()) return "";
  auto parsed = base::ParseURL(text);
  if (!parsed || Blank(parsed->host)) {
    TrimTrailingSlashes(text);
    return text;
  }
  std::string path = base::TrimmedUnicode(parsed->path);
  const std::string lower = base::ToLowerASCII(path);
  if (size_t at = lower.find("/functions/v1"); at != std::string::npos) {
    path.resize(at);
  } else if (lower.ends_with("/v1")) {
    path.resize(path.size() - 3);
  }
  TrimTrailingSlashes(path);
  parsed->path = path;
  parsed->raw_query.clear();
  parsed->fragment.clear();
  std::string out = parsed->String();
  TrimTrailingSlashes(out);
  return out;
}

std::optional<std::string> inferLocalAPIURLFromGateway(std::string_view gateway_url) {
  std::string text = base::TrimmedUnicode(gateway_url);
  if (text.empty()) return std::nullopt;
  // A scheme-relative URL ("//127.0.0.1:8787/v1") has a host but no scheme.
  const bool no_scheme = text.starts_with("//");
  auto parsed = base::ParseURL(no_scheme ? "http:" + text : text);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  const std::string host = base::ToLowerASCII(parsed->host);
  if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
  const std::string path = base::ToLowerASCII(base::TrimmedUnicode(parsed->path));
  if (!path.empty() && path != "/" && !Contains(path, "/functions/v1") && !Contains(path, "/v1")) {
    return std::nullopt;
  }
  std::string scheme = no_scheme ? "" : base::TrimmedUnicode(text.substr(0, text.find(':')));
  if (scheme.empty()) scheme = "http";
  return scheme + "://" + RawHostPort(text);
}

std::string joinURLPath(std::string_view base_path, std::span<const std::string_view> segments) {
  std::string out(base_path);
  if (out.ends_with('/')) out.pop_back();
  for (std::string_view seg : segments) {
    while (seg.starts_with('/')) seg.remove_prefix(1);
    while (seg.ends_with('/')) seg.remove_suffix(1);
    if (seg.empty()) continue;
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  return out;
}

bool buildEndpointsPinned(const BuildEndpoints& build) {
  return !auth_text::Blank(build.gateway_url) || !auth_text::Blank(build.api_base_url);
}

std::string defaultAPIBaseURL(const BuildEndpoints& build) {
  if (!auth_text::Blank(build.api_base_url)) return normalizeAPIBaseURL(build.api_base_url);
  if (auto gw = base::ParseURL(base::TrimmedUnicode(build.gateway_url)); gw && !gw->host.empty()) {
    std::string path = gw->path;
    TrimTrailingSlashes(path);
    if (base::ToLowerASCII(path).ends_with("/v1")) path.resize(path.size() - 3);
    gw->path = path.empty() ? "/" : path;
    gw->raw_query.clear();
    gw->fragment.clear();
    return normalizeAPIBaseURL(gw->String());
  }
  return "http://127.0.0.1:8787";
}

std::string runtimeAPIBaseURL(const platform::EnvLookup& env, const BuildEndpoints& build) {
  if (buildEndpointsPinned(build)) return defaultAPIBaseURL(build);
  if (auto v = env("API_BASE_URL"); v && !v->empty()) return normalizeAPIBaseURL(*v);
  return normalizeAPIBaseURL(defaultAPIBaseURL(build));
}

}  // namespace ombrel::app
