#include "app/settings/gateway_url.h"

#include "base/unicode.h"
#include "base/http_message.h"
#include "base/url.h"

namespace ombrel::app {
namespace {

std::string Lower(std::string_view s) { return base::ToLowerSimple(s); }

}  // namespace

std::string normalizeLegacyLocalGatewayURL(std::string_view url) {
  std::string text(base::TrimUnicodeSpace(url));
  if (text.empty()) return "";
  auto parsed = base::ParseURL(text);
  if (!parsed || base::TrimUnicodeSpace(parsed->host).empty()) return text;
  const std::string host = Lower(std::string(base::TrimUnicodeSpace(parsed->host)));
  if ((host != "127.0.0.1" && host != "localhost") || parsed->port != "54321") return text;
  const std::string path = Lower(std::string(base::TrimUnicodeSpace(parsed->path)));
  if (!path.empty() && path != "/" && path.find("/functions/v1") == std::string::npos &&
      !path.ends_with("/v1")) {
    return text;
  }
  base::Url moved = *parsed;
  if (moved.scheme.empty()) moved.scheme = "http";
  moved.host = "127.0.0.1";
  moved.port = "8787";
  moved.path = "/v1";
  moved.raw_query.clear();
  moved.fragment.clear();
  return moved.String();
}

namespace {

std::string normalizeSettingsGatewayURLOnce(std::string_view url, const BuildEndpoints& build) {
  if (buildEndpointsPinned(build)) return normalizeGatewayBaseURL(defaultGatewayURL(build));
  std::string moved = normalizeLegacyLocalGatewayURL(url);
  if (!base::TrimUnicodeSpace(moved).empty()) return normalizeGatewayBaseURL(moved);
  return normalizeGatewayBaseURL(defaultGatewayURL(build));
}

}  // namespace

// Repeated until it stays as it is: the "/v1" that the gateway normalisation gives an older
// local server's address ("…:54321/foo" becomes "…:54321/foo/v1") makes it one the legacy rule
// moves, and a stored value must read back as itself.
std::string normalizeSettingsGatewayURL(std::string_view url, const BuildEndpoints& build) {
  std::string s = normalizeSettingsGatewayURLOnce(url, build);
  for (int i = 0; i < 3; ++i) {
    std::string again = normalizeSettingsGatewayURLOnce(s, build);
    if (again == s) break;
    s = std::move(again);
  }
  return s;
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
