#include "app/shell/endpoints.h"

#include "app/auth/text.h"
#include "base/text/ascii.h"
#include "base/http/url.h"

namespace ombrel::app {

namespace {

void TrimTrailingSlashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

}  // namespace

std::string normalizeGatewayBaseURL(std::string_view url) {
  std::string text = base::TrimmedUnicode(url);
  auto parsed = base::ParseURL(text);
  if (!parsed || auth_text::Blank(parsed->host)) {
    TrimTrailingSlashes(text);
    return text;
  }
  std::string path = parsed->path;
  TrimTrailingSlashes(path);
  const std::string lower = base::ToLowerASCII(path);
  if (!lower.ends_with("/v1") && !auth_text::Contains(lower, "/functions/v1")) path += "/v1";
  parsed->path = path;
  std::string out = parsed->String();
  // The path's slashes are trimmed above; a "/" ending a query or a fragment is theirs.
  if (parsed->raw_query.empty() && parsed->fragment.empty()) TrimTrailingSlashes(out);
  return out;
}

std::string defaultGatewayURL(const BuildEndpoints& build) {
  if (!auth_text::Blank(build.gateway_url)) return base::TrimmedUnicode(build.gateway_url);
  if (!auth_text::Blank(build.api_base_url)) {
    return normalizeGatewayBaseURL(base::TrimmedUnicode(build.api_base_url));
  }
  return "http://127.0.0.1:8787/v1";
}

std::string runtimeGatewayURL(const platform::EnvLookup& env, const BuildEndpoints& build) {
  if (buildEndpointsPinned(build)) return normalizeGatewayBaseURL(defaultGatewayURL(build));
  if (auto v = env("OMBREL_GATEWAY_URL"); v && !auth_text::Blank(*v)) {
    return normalizeGatewayBaseURL(*v);
  }
  return normalizeGatewayBaseURL(defaultGatewayURL(build));
}

}  // namespace ombrel::app
