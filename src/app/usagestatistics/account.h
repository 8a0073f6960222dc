// What the usage-statistics gate needs of the account service: the authority snapshot (the
// owner, compared by identity), the session origin and its check, the authenticated product-API
// request, the account-state listener, the API base URL and the configuration folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/interfaces.h"
#include "app/auth/records.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::app {

class AuthService;

class UsageStatisticsAccount {
 public:
  virtual ~UsageStatisticsAccount() = default;
  virtual std::shared_ptr<const productAnalyticsAuthAuthority> authority() = 0;
  virtual authSessionOrigin currentSessionOrigin() = 0;
  virtual bool sessionOriginMatches(const authSessionOrigin& origin) = 0;
  // The reply body, or the failure (a status outside 200 to 299 included).
  virtual base::Result<std::string> apiRequestWithContext(const base::Context& ctx, std::string_view method,
                                                          std::string_view path,
                                                          const std::optional<std::string>& body,
                                                          std::string_view token) = 0;
  virtual Unsubscribe addAuthStateListener(authStateListener listener) = 0;
  virtual std::string apiBaseURL() = 0;
  virtual std::filesystem::path configDir() = 0;
};

std::shared_ptr<UsageStatisticsAccount> NewAuthServiceUsageAccount(AuthService& auth);

}  // namespace ombrel::app
