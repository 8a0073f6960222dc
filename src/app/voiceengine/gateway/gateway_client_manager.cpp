#include "app/voiceengine/gateway/gateway_client_manager.h"

#include "app/auth/gateway_tokens.h"
#include "app/auth/service.h"
#include "app/settings/gateway_url.h"
#include "app/shell/app.h"
#include "app/shell/endpoints.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/version.h"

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

std::string VoiceEngineService::resolveGatewayURL() const { return runtimeGatewayURL(env, buildEndpoints); }

base::Result<std::shared_ptr<gateway::Client>> VoiceEngineService::ensureGatewayClient() {
  const std::string url = resolveGatewayURL();
  // Check and replacement are one step: concurrent callers get the existing client or the
  // one new client, never two.
  std::lock_guard lk(gatewayMu);
  if (gatewayClient && (gatewayClientBaseURL.empty() || gatewayClientBaseURL == url)) return gatewayClient;
  TRY(CheckGatewayURL(url));
  if (!gatewayTokens && authService) gatewayTokens = std::make_shared<AuthGatewayTokens>(*authService, *authService);
  std::shared_ptr<gateway::HTTPClient> client = gateway::NewHTTPClient(engineGatewayConfig(url), gatewayTokens);
  client->SetStreamingPreference("default");
  gatewayClient = client;
  gatewayClientBaseURL = url;
  return gatewayClient;
}

void VoiceEngineService::setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL) {
  std::lock_guard lk(gatewayMu);
  gatewayClient = std::move(client);
  gatewayClientBaseURL = std::move(baseURL);
}

std::shared_ptr<gateway::Client> VoiceEngineService::currentGatewayClient() {
  std::lock_guard lk(gatewayMu);
  return gatewayClient;
}

}  // namespace ombrel::app
