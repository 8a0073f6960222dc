// What setup diagnostics needs of the account service: the current session read in one piece,
// the check that a session origin is still current, the authenticated product-API request and
// the account-state listener. AuthServiceDiagnosticsAccount gives it over the real service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/auth/interfaces.h"
#include "app/auth/records.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::app {

class AuthService;

struct SetupDiagnosticsSession {
  authSessionOrigin origin;  // trimmed token, session generation, never account-created
  std::string userID;        // empty unless "authenticated" with a token
};

class SetupDiagnosticsAccount {
 public:
  virtual ~SetupDiagnosticsAccount() = default;
  virtual SetupDiagnosticsSession currentSession() = 0;
  virtual bool sessionOriginMatches(const authSessionOrigin& origin) = 0;
  // The reply body, or the request's failure (a status outside 200 to 299 included).
  virtual base::Result<std::string> apiRequestWithContext(const base::Context& ctx,
                                                          std::string_view method,
                                                          std::string_view path,
                                                          const std::optional<std::string>& body,
                                                          std::string_view token) = 0;
  virtual std::pair<Unsubscribe, AuthState> addAuthStateListenerWithSnapshot(
      authStateListener listener) = 0;
};

class AuthServiceDiagnosticsAccount final : public SetupDiagnosticsAccount {
 public:
  explicit AuthServiceDiagnosticsAccount(AuthService& auth) : auth_(auth) {}
  SetupDiagnosticsSession currentSession() override;
  bool sessionOriginMatches(const authSessionOrigin& origin) override;
  base::Result<std::string> apiRequestWithContext(const base::Context& ctx,
                                                  std::string_view method, std::string_view path,
                                                  const std::optional<std::string>& body,
                                                  std::string_view token) override;
  std::pair<Unsubscribe, AuthState> addAuthStateListenerWithSnapshot(
      authStateListener listener) override;

 private:
  AuthService& auth_;
};

}  // namespace ombrel::app
