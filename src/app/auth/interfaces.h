// What other packages need of the account service, kept free of its internals so that engine
// code (the gateway client, the pipeline's fencing) and other services can depend on these
// interfaces alone: the account state and its listeners, the access-token provider and the
// account-authority gate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/errors/error.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {

// The signed-in account as the UI and other services see it.
struct AuthState {
  std::string Status;  // "loading", "authenticated", "unauthenticated" or "guest"
  std::string UserID;
  std::string Email;
  std::string Name;

  friend bool operator==(const AuthState&, const AuthState&) = default;
};

inline constexpr std::string_view kAuthStatusLoading = "loading";
inline constexpr std::string_view kAuthStatusAuthenticated = "authenticated";
inline constexpr std::string_view kAuthStatusUnauthenticated = "unauthenticated";
inline constexpr std::string_view kAuthStatusGuest = "guest";

// The UI form: {"status", "userId" (left out when empty), "email", "name"}.
inline void WriteAuthStateJson(base::JsonWriter& w, const AuthState& s) {
  w.BeginObject()
      .StringField("status", s.Status)
      .StringField("userId", s.UserID, base::kOmitEmpty)
      .StringField("email", s.Email)
      .StringField("name", s.Name)
      .EndObject();
}
inline std::string AuthStateJson(const AuthState& s) {
  base::JsonWriter w;
  WriteAuthStateJson(w, s);
  return w.Finish().value_or("{}");  // four strings cannot fail to encode
}

// Called with the previously notified state and the new one, after the service has released
// its locks; it may call back into the service.
using authStateListener = std::function<void(const AuthState& previous, const AuthState& next)>;
// Removes the listener the first time it is called; later calls do nothing.
using Unsubscribe = std::function<void()>;

class AuthStateSource {
 public:
  virtual ~AuthStateSource() = default;
  virtual AuthState GetAuthState() = 0;
  // An empty listener registers nothing and gets an unsubscribe that does nothing.
  virtual Unsubscribe AddAuthStateListener(authStateListener listener) = 0;
};

// "authentication session changed during refresh": the session an operation started from is
// no longer the current one; nothing was changed on its account. Compared by identity.
inline const base::Error& errAuthSessionChanged() {
  static const base::Error e = base::Error::New("authentication session changed during refresh");
  return e;
}

// The bearer for cloud requests.
class AccessTokenProvider {
 public:
  virtual ~AccessTokenProvider() = default;
  // The current bearer (the API token when one is known, else the session token), or empty.
  // Never waits for the network.
  virtual std::string AccessToken() = 0;
  // After a 401 to a request sent with AccessToken(): re-validates the session and returns the
  // bearer to send the request once more with, or an error when there is none.
  virtual base::Result<std::string> RefreshToken() = 0;
  // Always empty: no API-key header is sent.
  virtual std::string APIKey() = 0;
};

// For requests that pin their token for one operation.
class RequestTokenRefresher {
 public:
  virtual ~RequestTokenRefresher() = default;
  // The session generation the token belongs to, or errAuthSessionChanged() when it is not the
  // current bearer.
  virtual base::Result<uint64_t> RequestTokenGeneration(const std::string& token) = 0;
  // After a 401: re-validates only while the token and its generation are still current;
  // otherwise errAuthSessionChanged() without a request. The request is not sent again.
  virtual base::Result<std::string> RefreshTokenForRequest(const std::string& token,
                                                           uint64_t generation) = 0;
};

// The account fencing the pipeline installs as its providers and mutation gate.
class AccountAuthority {
 public:
  virtual ~AccountAuthority() = default;
  // The signed-in account's ID as the server confirmed it, or empty.
  virtual std::string GetUserID() = 0;
  // Names the signed-in account and its authority generation; empty when signed out.
  virtual std::string SessionRevision() = 0;
  // Runs mutation while no account transition can begin, when the revision (for a
  // session-scoped mutation) is still current; true when it ran. The mutation must not start
  // an account transition itself.
  virtual bool MutateForCurrentAuthority(const std::string& revision, bool session_scoped,
                                         const std::function<void()>& mutation) = 0;
};

}  // namespace ombrel::app
