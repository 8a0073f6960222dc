// The account the command-management subcommands act as: a developer signed in with the
// given account ID, whose session never changes while the command runs.
#pragma once

#include <string>

#include "app/commands/command_account.h"

namespace ombrel::dev {

class DevAccount final : public app::CommandAccount {
 public:
  explicit DevAccount(std::string account_id)
      : session_{{"authenticated", std::move(account_id), "", ""}, "ombrel-dev", 1, 1} {}
  app::CommandAccountSession Session() override { return session_; }
  void WithSessionHeld(const std::function<void(const app::CommandAccountSession&)>& fn) override {
    fn(session_);
  }
  void WithTransitionsHeld(const std::function<void()>& fn) override { fn(); }
  app::Unsubscribe AddListener(app::authStateListener) override { return [] {}; }
  std::pair<app::Unsubscribe, app::AuthState> AddListenerWithSnapshot(
      app::authStateListener) override {
    return {[] {}, session_.state};
  }
  std::string UserIDFromToken(const std::string&) override { return ""; }

 private:
  app::CommandAccountSession session_;
};

}  // namespace ombrel::dev
