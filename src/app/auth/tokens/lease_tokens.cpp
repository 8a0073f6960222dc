// The account service's side of the account-bound token provider.
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "app/auth/tokens/token_rules.h"

namespace ombrel::app {
namespace {


base::Error Changed() { return errAuthSessionChanged(); }

}  // namespace

std::string AuthService::accessTokenWithinAuthorityLease() {
  std::shared_lock lk(mu_);
  if (state_.Status != kAuthStatusAuthenticated || offlineExpiredLocked()) return "";
  return currentBearerLocked();
}

std::string AuthService::userIDWithinAuthorityLease() {
  std::shared_lock lk(mu_);
  if (state_.Status != kAuthStatusAuthenticated) return "";
  // Only the account the server confirmed: a JWT's own claim is unverified.
  return base::TrimmedUnicode(state_.UserID);
}

base::Result<std::string> AuthService::RefreshTokenWithinAuthorityLease() {
  std::string token, pinned;
  AuthState snapshot;
  uint64_t generation;
  {
    std::shared_lock lk(mu_);
    token = base::TrimmedUnicode(access_token_);
    snapshot = state_;
    generation = session_generation_;
    if (token.empty() || state_.Status != kAuthStatusAuthenticated || offlineExpiredLocked()) {
      return base::Fail(Changed());
    }
    pinned = base::TrimmedUnicode(state_.UserID);
  }
  if (pinned.empty()) return base::Fail(Changed());
  auto current_account_is_pinned = [&] {
    return refreshSessionMatchesLocked(token, generation) &&
           state_.Status == kAuthStatusAuthenticated && base::TrimmedUnicode(state_.UserID) == pinned;
  };

  auto checked = refreshTokenInternal(token);
  if (!checked) {
    const base::Error err = checked.error();
    if (!canReuseCurrentSessionAfterRefreshError(token, err)) {
      deferOfflineRevocation(err, authSessionOrigin{token, generation, false});
      return base::Fail(err);
    }
    std::unique_lock lk(mu_);
    if (!current_account_is_pinned()) return base::Fail(Changed());
    api_jwt_.clear();
    return token;
  }
  SessionData d = std::move(*checked);
  // The session check names the account; a hint from the token could not show it is the same.
  if (base::TrimmedUnicode(d.UserID) != pinned) return base::Fail(Changed());
  d.UserID = pinned;
  if (auth_text::Blank(d.Email)) d.Email = snapshot.Email;
  if (auth_text::Blank(d.Name)) d.Name = auth_text::FirstNonBlank(snapshot.Name, d.Email);

  std::unique_lock session(session_mu_);
  {
    std::shared_lock lk(mu_);
    if (!current_account_is_pinned() || offlineExpiredLocked()) return base::Fail(Changed());
  }
  bool remembered;
  {
    std::shared_lock lk(mu_);
    remembered = remember_session_;
  }
  // As for the service's own re-validation: a sign-in without "remember me" stays off the disk.
  if (remembered) {
    if (auto err = persistSessionFile(d.AccessToken, d.UserID, d.Email, d.Name)) {
      return base::Fail(base::Wrap(err, "persist refreshed session"));
    }
  }
  {
    std::unique_lock lk(mu_);
    if (!current_account_is_pinned()) return base::Fail(Changed());
    access_token_ = d.AccessToken;
    api_jwt_ = d.APIToken;
    refresh_token_str_ = d.AccessToken;
    state_ = AuthState{std::string(kAuthStatusAuthenticated), d.UserID, d.Email, d.Name};
    ++session_generation_;
    publishProductAnalyticsAuthorityLocked();
  }
  session.unlock();
  rememberTokenMetadata(d.AccessToken, d.UserID, d.Email, d.Name);
  emitAuthState();
  return auth_text::FirstNonBlank(d.APIToken, d.AccessToken);
}

}  // namespace ombrel::app
