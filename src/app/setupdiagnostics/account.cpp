#include "app/setupdiagnostics/account.h"

#include "app/auth/service.h"

namespace ombrel::app {

SetupDiagnosticsSession AuthServiceDiagnosticsAccount::currentSession() {
  // The origin and the state come from two reads; every change of the signed-in session moves
  // the session generation, so an origin that is the same on both sides of the state read
  // belongs to that state.
  for (;;) {
    authSessionOrigin before = auth_.currentSessionOrigin();
    AuthState state = auth_.authStateSnapshot();
    authSessionOrigin after = auth_.currentSessionOrigin();
    if (before.token != after.token || before.generation != after.generation) continue;
    SetupDiagnosticsSession s{std::move(after), ""};
    if (state.Status == kAuthStatusAuthenticated && !s.origin.token.empty()) {
      s.userID = std::move(state.UserID);
    }
    return s;
  }
}

bool AuthServiceDiagnosticsAccount::sessionOriginMatches(const authSessionOrigin& origin) {
  return auth_.sessionOriginMatches(origin);
}

base::Result<std::string> AuthServiceDiagnosticsAccount::apiRequestWithContext(
    const base::Context& ctx, std::string_view method, std::string_view path,
    const std::optional<std::string>& body, std::string_view token) {
  return auth_.apiRequestWithContext(ctx, method, path, body, token);
}

std::pair<Unsubscribe, AuthState> AuthServiceDiagnosticsAccount::addAuthStateListenerWithSnapshot(
    authStateListener listener) {
  return auth_.addAuthStateListenerWithSnapshot(std::move(listener));
}

}  // namespace ombrel::app
