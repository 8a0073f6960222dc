#include "app/commands/command_account.h"

#include "app/auth/service.h"
#include "app/auth/tokens/token_rules.h"
#include "base/text/trim.h"

namespace ombrel::app {
namespace {

CommandAccountSession FromView(const AuthService::SessionView& v) {
  return CommandAccountSession{v.state, base::TrimmedUnicode(v.accessToken), v.sessionGeneration,
                               v.authorityGeneration};
}

class AuthServiceCommandAccount final : public CommandAccount {
 public:
  explicit AuthServiceCommandAccount(AuthService& auth) : auth_(auth) {}

  CommandAccountSession Session() override { return FromView(auth_.sessionView()); }
  void WithSessionHeld(const std::function<void(const CommandAccountSession&)>& fn) override {
    auth_.withSessionViewHeld([&](const AuthService::SessionView& v) { fn(FromView(v)); });
  }
  void WithTransitionsHeld(const std::function<void()>& fn) override {
    auth_.withAuthorityTransitionsHeld(fn);
  }
  Unsubscribe AddListener(authStateListener listener) override {
    return auth_.addAuthStateListener(std::move(listener));
  }
  std::pair<Unsubscribe, AuthState> AddListenerWithSnapshot(authStateListener listener) override {
    return auth_.addAuthStateListenerWithSnapshot(std::move(listener));
  }
  std::string UserIDFromToken(const std::string& token) override {
    return decodeUserIDFromJWT(token);
  }

 private:
  AuthService& auth_;
};

}  // namespace

std::shared_ptr<CommandAccount> NewAuthServiceCommandAccount(AuthService& auth) {
  return std::make_shared<AuthServiceCommandAccount>(auth);
}

std::string SessionAccountID(CommandAccount& account, const CommandAccountSession& s) {
  std::string id = base::TrimmedUnicode(s.state.UserID);
  if (id.empty() && !s.accessToken.empty()) id = base::TrimmedUnicode(account.UserIDFromToken(s.accessToken));
  return id;
}

}  // namespace ombrel::app
