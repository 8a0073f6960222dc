#include "app/voiceengine/gateway/gateway_client_manager.h"

#include "app/auth/tokens/gateway_tokens.h"
#include "app/auth/service.h"
#include "app/settings/gateway_url.h"
#include "app/shell/app.h"
#include "app/shell/endpoints.h"
#include "app/voiceengine/gateway/service_gateway.h"
#include "base/text/unicode.h"
#include "base/text/version.h"
#include "engine/gateway/gateway_error.h"

namespace ombrel::app {

std::string appVersionHeaderValue() { return VersionText(base::VersionText()); }

gateway::Config engineGatewayConfig(const std::string& baseURL) {
  gateway::Config cfg;
  cfg.BaseURL = baseURL;
  cfg.TimeoutSeconds = 40;
  cfg.MaxHistoryEntries = 20;
  cfg.MaxChatTokens = 4000;
  cfg.AppVersion = appVersionHeaderValue();
  return cfg;
}

bool isGatewayUnauthorizedError(const base::Error& err) {
  if (!err) return false;
  if (const auto* g = base::As<gateway::GatewayError>(err)) return g->StatusCode == 401;
  const std::string text = base::ToLowerSimple(err.Message());
  return text.find("unauthorized") != std::string::npos && text.find("gateway") != std::string::npos;
}

std::string normalizeGatewayErrorMessage(const std::string& prefix, const base::Error& err) {
  const std::string head(base::TrimUnicodeSpace(prefix));
  if (!err) return head;
  if (isGatewayUnauthorizedError(err)) return "AI gateway authorization failed. Please sign in again and retry.";
  if (const auto* g = base::As<gateway::GatewayError>(err); g && g->StatusCode == 426) {
    std::string text = "Your Ombrel app version is outdated. Please upgrade to continue.";
    if (!g->MinimumAllowedVersion.empty()) text += " Minimum version: " + g->MinimumAllowedVersion + ".";
    return text;
  }
  return head.empty() ? err.Message() : head + ": " + err.Message();
}

base::Result<std::shared_ptr<gateway::Client>> ServiceGateway::ensureGatewayClient() {
  const std::string url = shared_.resolveGatewayURL();
  return clients_.ensure(url, [&]() -> base::Result<std::shared_ptr<gateway::Client>> {
    TRY(CheckGatewayURL(url));
    if (!shared_.gatewayTokens && shared_.authService)
      shared_.gatewayTokens = std::make_shared<AuthGatewayTokens>(*shared_.authService, *shared_.authService);
    std::shared_ptr<gateway::HTTPClient> client =
        gateway::NewHTTPClient(engineGatewayConfig(url), shared_.gatewayTokens);
    client->SetStreamingPreference("default");
    return std::shared_ptr<gateway::Client>(client);
  });
}

void ServiceGateway::setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL) {
  clients_.set(std::move(client), std::move(baseURL));
}

std::shared_ptr<gateway::Client> ServiceGateway::currentGatewayClient() { return clients_.current(); }

}  // namespace ombrel::app
