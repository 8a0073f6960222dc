#include "app/voiceengine/gateway/engine_account.h"

#include "app/auth/service.h"

namespace ombrel::app {
namespace {

class authServiceEngineAccount final : public engineAccount {
 public:
  explicit authServiceEngineAccount(AuthService& auth) : auth_(auth) {}
  AuthState GetAuthState() override { return auth_.GetAuthState(); }
  std::string AccessToken() override { return auth_.AccessToken(); }
  authSessionOrigin currentSessionOrigin() override { return auth_.currentSessionOrigin(); }
  bool sessionOriginMatches(const authSessionOrigin& origin) override {
    return auth_.sessionOriginMatches(origin);
  }

 private:
  AuthService& auth_;
};

}  // namespace

std::shared_ptr<engineAccount> NewAuthServiceEngineAccount(AuthService& auth) {
  return std::make_shared<authServiceEngineAccount>(auth);
}

}  // namespace ombrel::app
