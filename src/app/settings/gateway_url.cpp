#include "app/settings/gateway_url.h"

#include "base/text/unicode.h"
#include "base/http/http_message.h"
#include "base/http/url.h"

namespace ombrel::app {
namespace {


}  // namespace

std::string normalizeLegacyLocalGatewayURL(std::string_view url) {
  std::string text(base::TrimUnicodeSpace(url));
  if (text.empty()) return "";
  auto parsed = base::ParseURL(text);
  if (!parsed || base::TrimUnicodeSpace(parsed->host).empty()) return text;
  const std::string host = base::TrimLower(parsed->host);
  if ((host != "127.0.0.1" && host != "localhost") || parsed->port != "54321") return text;
  // The path is judged as the gateway normalisation leaves it ("/v1" appended unless there), so
  // the address that normalisation gives is judged as its source was: another server's
  // "…:54321/foo" becomes "…:54321/foo/v1" and stays that on every later save, never the
  // default server. Hence an older server's path is exactly "/v1" after that step, or holds
  // "/functions/v1".
  auto as_used = base::ParseURL(normalizeGatewayBaseURL(text));
  const std::string path = as_used ? base::TrimLower(as_used->path) : std::string();
  if (path != "/v1" && path.find("/functions/v1") == std::string::npos) return text;
  base::Url moved = *parsed;
  if (moved.scheme.empty()) moved.scheme = "http";
  moved.host = "127.0.0.1";
  moved.port = "8787";
  moved.path = "/v1";
  moved.raw_query.clear();
  moved.fragment.clear();
  return moved.String();
}

// One pass: the legacy rule reads the text as given, and the gateway normalisation leaves an
// address it gave as it is, so a stored value reads back as itself.
std::string normalizeSettingsGatewayURL(std::string_view url, const BuildEndpoints& build) {
  if (buildEndpointsPinned(build)) return normalizeGatewayBaseURL(defaultGatewayURL(build));
  std::string moved = normalizeLegacyLocalGatewayURL(url);
  if (!base::TrimUnicodeSpace(moved).empty()) return normalizeGatewayBaseURL(moved);
  return normalizeGatewayBaseURL(defaultGatewayURL(build));
}

std::string normalizeSettingsGatewayURL(std::string_view url) {
  return normalizeSettingsGatewayURL(url, BuildTimeEndpoints());
}

base::Error CheckGatewayURL(std::string_view url) {
  if (!base::CheckTokenTransport(std::string(base::TrimUnicodeSpace(url)))) return {};
  return base::Error::Format(
      "gateway URL {:?} refused: the account's token is sent to it, so it must use https "
      "(plain http only to this computer)",
      std::string(url));
}

}  // namespace ombrel::app
