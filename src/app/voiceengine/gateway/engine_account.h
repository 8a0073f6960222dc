// The signed-in account as the voice engine's background work fences it: the bearer of the
// thinking-filler request, and the session checks of the speech-variant fetch. The account
// service stands behind it in the application; tests hand in a fake.
#pragma once

#include <memory>
#include <string>

#include "app/auth/interfaces.h"
#include "app/auth/records.h"

namespace ombrel::app {

class AuthService;

class engineAccount {
 public:
  virtual ~engineAccount() = default;
  virtual AuthState GetAuthState() = 0;
  // The API token when one is known, else the session token; empty when signed out.
  virtual std::string AccessToken() = 0;
  virtual authSessionOrigin currentSessionOrigin() = 0;
  // Whether the current session is still that origin.
  virtual bool sessionOriginMatches(const authSessionOrigin& origin) = 0;
};

// The account service behind the interface; the service must outlive the result.
std::shared_ptr<engineAccount> NewAuthServiceEngineAccount(AuthService& auth);

}  // namespace ombrel::app
