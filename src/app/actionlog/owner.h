// Whose action log is shown: an account ("user:" and its ID, or "email:" and its address), or
// "guest". The account is read through a small interface so the log needs nothing of the
// account service's internals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/auth/interfaces.h"

namespace ombrel::app {

inline constexpr std::string_view kActionLogGuestOwner = "guest";

// What a session file of an earlier start says of its account; the token's user ID decoded.
struct ActionLogPersistedSession {
  std::string UserID;
  std::string AccessTokenUserID;
  std::string Email;  // normalised
};

class ActionLogAccount {
 public:
  virtual ~ActionLogAccount() = default;
  // The state's e-mail normalised (trimmed, lower case).
  virtual AuthState GetAuthState() = 0;
  virtual std::string GetUserID() = 0;
  // The user ID decoded from the current session token; empty without one.
  virtual std::string SessionTokenUserID() = 0;
  // The persisted session file; none when there is no configuration folder or no readable file.
  virtual std::optional<ActionLogPersistedSession> PersistedSession() = 0;
};

// Empty without an account (the log is then unscoped); otherwise always an owner. While the
// account is still "loading" at start-up, the session of the earlier start names the owner so
// new entries do not land under "guest".
std::string actionLogOwnerID(ActionLogAccount* account);

// The entry's owner, trimmed, is the owner.
bool ActionLogBelongsTo(std::string_view entryOwner, std::string_view owner);

}  // namespace ombrel::app
