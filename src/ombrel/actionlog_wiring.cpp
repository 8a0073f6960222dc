#include "ombrel/actionlog_wiring.h"

#include "app/auth/records.h"
#include "app/auth/session/session_file.h"
#include "app/auth/tokens/token_rules.h"
#include "base/files/read_file.h"
#include "base/text/unicode.h"
#include "platform/data_protection.h"
#include "platform/folders/folders.h"

namespace ombrel::program {
namespace {

class AuthAccount final : public app::ActionLogAccount {
 public:
  explicit AuthAccount(app::AuthService& auth) : auth_(auth) {}
  app::AuthState GetAuthState() override {
    app::AuthState s = auth_.GetAuthState();
    s.Email = base::TrimLower(s.Email);
    return s;
  }
  std::string GetUserID() override { return auth_.GetUserID(); }
  std::string SessionTokenUserID() override { return app::decodeUserIDFromJWT(auth_.AccessToken()); }
  std::optional<app::ActionLogPersistedSession> PersistedSession() override {
    const auto bytes = base::ReadUserFile(platform::ConfigDir() / app::kSessionFile, 1 << 20);
    if (!bytes) return std::nullopt;
    const auto data = app::parsePersistedSession(*bytes, *platform::UserDataProtector());
    if (!data) return std::nullopt;
    return app::ActionLogPersistedSession{data->UserID, app::decodeUserIDFromJWT(data->AccessToken),
                                          base::TrimLower(data->Email)};
  }

 private:
  app::AuthService& auth_;
};

class EngineActionLog final : public app::engineActionLog {
 public:
  explicit EngineActionLog(std::shared_ptr<app::ActionLogService> log) : log_(std::move(log)) {}
  void setProfileContextProvider(ProfileContextProvider provider) override {
    log_->setProfileContextProvider(std::move(provider));
  }
  void setGameContextProvider(GameContextProvider provider) override {
    log_->setGameContextProvider(std::move(provider));
  }
  void SetWatcherCounts(int64_t active, int64_t maximum) override { log_->SetWatcherCounts(active, maximum); }
  std::shared_ptr<engine::ActionLogger> commandLogger() override { return log_->commandLogger(); }
  std::shared_ptr<engine::VisualActionLogger> visualLogger() override { return log_->visualLogger(); }

 private:
  std::shared_ptr<app::ActionLogService> log_;
};

}  // namespace

std::shared_ptr<app::ActionLogAccount> AuthServiceActionLogAccount(app::AuthService& auth) {
  return std::make_shared<AuthAccount>(auth);
}

std::shared_ptr<app::engineActionLog> EngineActionLogOf(std::shared_ptr<app::ActionLogService> log) {
  return std::make_shared<EngineActionLog>(std::move(log));
}

}  // namespace ombrel::program
