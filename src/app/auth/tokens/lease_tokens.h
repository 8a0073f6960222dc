// The token provider bound to the account that is signed in: it answers only while that
// account is signed in, and its re-validation never commits an answer naming another account.
// The voice engine gives it to the gateway client of the cloud voices.
#pragma once

#include "app/auth/service.h"
#include "engine/gateway/token_provider.h"

namespace ombrel::app {

class authorityLeaseTokenProvider final : public gateway::TokenProvider,
                                          public gateway::APIKeyProvider {
 public:
  // auth may be null: every answer is then that of a signed-out service. It must outlive this
  // provider.
  explicit authorityLeaseTokenProvider(AuthService* auth) : auth_(auth) {}

  std::string AccessToken() override {
    return auth_ ? auth_->accessTokenWithinAuthorityLease() : "";
  }
  base::Result<std::string> RefreshToken() override {
    if (!auth_) return base::Failf("authentication service is unavailable");
    return auth_->RefreshTokenWithinAuthorityLease();
  }
  std::string APIKey() override { return ""; }
  std::string GetUserID() { return auth_ ? auth_->userIDWithinAuthorityLease() : ""; }

 private:
  AuthService* auth_;
};

}  // namespace ombrel::app
