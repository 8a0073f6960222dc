#include "app/usagestatistics/account.h"

#include "app/auth/service.h"
#include "platform/folders/folders.h"

namespace ombrel::app {
namespace {

class authServiceUsageAccount final : public UsageStatisticsAccount {
 public:
  explicit authServiceUsageAccount(AuthService& auth) : auth_(auth) {}
  std::shared_ptr<const productAnalyticsAuthAuthority> authority() override {
    return auth_.productAnalyticsAuthority();
  }
  authSessionOrigin currentSessionOrigin() override { return auth_.currentSessionOrigin(); }
  bool sessionOriginMatches(const authSessionOrigin& origin) override { return auth_.sessionOriginMatches(origin); }
  base::Result<std::string> apiRequestWithContext(const base::Context& ctx, std::string_view method,
                                                  std::string_view path, const std::optional<std::string>& body,
                                                  std::string_view token) override {
    return auth_.apiRequestWithContext(ctx, method, path, body, token);
  }
  Unsubscribe addAuthStateListener(authStateListener listener) override {
    return auth_.addAuthStateListener(std::move(listener));
  }
  std::string apiBaseURL() override { return auth_.apiBaseURL(); }
  // The account service keeps its files in the user's configuration folder.
  std::filesystem::path configDir() override { return platform::ConfigDir(); }

 private:
  AuthService& auth_;
};

}  // namespace

std::shared_ptr<UsageStatisticsAccount> NewAuthServiceUsageAccount(AuthService& auth) {
  return std::make_shared<authServiceUsageAccount>(auth);
}

}  // namespace ombrel::app
