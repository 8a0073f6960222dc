// Records of the account service: UI results, the persisted session, session origins and the
// error values callers tell apart by type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/time/time.h"

namespace ombrel::app {

// The result of the account service's UI operations.
struct AuthResult {
  bool Success = false;
  std::string Error;    // the user message when Success is false
  std::string Warning;  // a message that accompanies a success
  bool SessionInvalidated = false;
  bool RequiresVerification = false;

  friend bool operator==(const AuthResult&, const AuthResult&) = default;
};
// {"success", "error", "warning" (left out when empty), "sessionInvalidated" and
// "requiresVerification" (left out when false)}.
std::string AuthResultJson(const AuthResult& r);

// The persisted session and its revocation marker, in the configuration folder.
inline constexpr std::string_view kSessionFile = "session.json";
inline constexpr std::string_view kRevokedFile = "session.revoked";

// One session: the record of "session.json" and the result of a session check.
struct SessionData {
  std::string AccessToken;   // the session token
  std::string RefreshToken;  // an older form of the session token; read, never written
  std::string UserID;
  std::string Email;
  std::string Name;
  // Not stored:
  std::string APIToken;  // the "Set-Auth-Jwt" of the last session check
  bool SessionValidated = false;
  base::Time SessionExpiresAt;  // zero when the server gave none
};

// The identity of one session, captured before asynchronous account work; its result is
// dropped when the origin no longer matches (same trimmed token and session generation).
struct authSessionOrigin {
  std::string token;
  uint64_t generation = 0;
  bool accountCreated = false;  // takes no part in matching
};

// An account-API refusal: the reply's status and the code and message of its error body.
class authRequestError final : public base::ErrorDetail {
 public:
  authRequestError(int64_t status, std::string code, std::string message)
      : status_(status), code_(std::move(code)), message_(std::move(message)) {}
  static base::Error Make(int64_t status, std::string code, std::string message);

  // The message, else the code, else "request failed" or "request failed with status N".
  std::string Message() const override;
  int64_t status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  int64_t status_;
  std::string code_;
  std::string message_;
};

// The error of clearing the stored session. durable: the stored session can no longer be
// restored although deleting the file failed, so a sign-out still counts as done.
class persistedSessionInvalidationError final : public base::ErrorDetail {
 public:
  persistedSessionInvalidationError(bool durable, base::Error err)
      : durable_(durable), err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Causes() const override { return {err_}; }
  bool durable() const { return durable_; }

 private:
  bool durable_;
  base::Error err_;
};

// The account as seen by the analytics services; never changed after publication.
struct productAnalyticsAuthAuthority {
  bool ready = false;    // the status is no longer "loading"
  bool offline = false;  // offline mode was on
  std::string owner;     // "pending", "guest" or the user ID
  uint64_t generation = 0;

  friend bool operator==(const productAnalyticsAuthAuthority&,
                         const productAnalyticsAuthAuthority&) = default;
};

}  // namespace ombrel::app
