// What the command-management services (learned phrases, corrections, manual-command
// indexes) need of the account service: the session read in one hold of its state lock, that
// hold itself, a shared hold of its authority-transition lock and its state listeners. Tests
// put a fake behind it; the application wraps the AuthService.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/auth/interfaces.h"

namespace ombrel::app {

class AuthService;

struct CommandAccountSession {
  AuthState state;
  std::string accessToken;  // trimmed
  uint64_t sessionGeneration = 0;
  uint64_t authorityGeneration = 0;
};

class CommandAccount {
 public:
  virtual ~CommandAccount() = default;
  // The state, token and generations, read together under the state lock held for reading.
  virtual CommandAccountSession Session() = 0;
  // fn runs with the state lock held for reading and the session read in that hold; fn must
  // not call back into the account.
  virtual void WithSessionHeld(const std::function<void(const CommandAccountSession&)>& fn) = 0;
  // fn runs under a shared hold of the authority-transition lock: no sign-in change begins or
  // completes meanwhile. Session() may be called inside.
  virtual void WithTransitionsHeld(const std::function<void()>& fn) = 0;
  // Listeners run after the account has released its locks.
  virtual Unsubscribe AddListener(authStateListener listener) = 0;
  virtual std::pair<Unsubscribe, AuthState> AddListenerWithSnapshot(authStateListener listener) = 0;
  // The user ID carried by an access token, or empty.
  virtual std::string UserIDFromToken(const std::string& token) = 0;
};

// The account service behind the interface; the service must outlive the result.
std::shared_ptr<CommandAccount> NewAuthServiceCommandAccount(AuthService& auth);

// The account ID of a session: the trimmed user ID, else the trimmed user ID of its token.
std::string SessionAccountID(CommandAccount& account, const CommandAccountSession& s);

}  // namespace ombrel::app
