// The account service as the gateway client's token source: its access-token provider seen
// through the gateway's own token faces.
#pragma once

#include "app/auth/interfaces.h"
#include "engine/gateway/token_provider.h"

namespace ombrel::app {

class AuthGatewayTokens final : public gateway::TokenProvider,
                                public gateway::RequestTokenRefresher,
                                public gateway::APIKeyProvider {
 public:
  // Both must outlive this object (the account service lives until the process ends).
  AuthGatewayTokens(app::AccessTokenProvider& tokens, app::RequestTokenRefresher& requests)
      : tokens_(tokens), requests_(requests) {}

  std::string AccessToken() override { return tokens_.AccessToken(); }
  base::Result<std::string> RefreshToken() override { return tokens_.RefreshToken(); }
  base::Result<std::string> RefreshTokenForRequest(const std::string& token,
                                                   uint64_t generation) override {
    return requests_.RefreshTokenForRequest(token, generation);
  }
  base::Result<uint64_t> RequestTokenGeneration(const std::string& token) override {
    return requests_.RequestTokenGeneration(token);
  }
  std::string APIKey() override { return tokens_.APIKey(); }

 private:
  app::AccessTokenProvider& tokens_;
  app::RequestTokenRefresher& requests_;
};

}  // namespace ombrel::app
