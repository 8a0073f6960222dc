// Offline mode: the signed-in session is kept without server re-validation for at most 24
// hours (never past the session's own end), and signed out once that time has passed.
#include "app/auth/service.h"
#include "app/auth/text.h"

namespace ombrel::app {
namespace {


constexpr std::chrono::hours kOfflineLimit{24};

AuthResult Failure(std::string message) {
  AuthResult r;
  r.Error = std::move(message);
  return r;
}

AuthResult Succeeded() {
  AuthResult r;
  r.Success = true;
  return r;
}

AuthResult SignedOutFailure(const base::Error& failure, const base::Error& clear_err) {
  AuthResult r;
  r.SessionInvalidated = true;
  r.Error = failure.Message();
  if (clear_err) r.Error += "\n" + clear_err.Message();
  return r;
}

}  // namespace

AuthResult AuthService::SetOfflineMode(bool enabled) {
  checkOfflineExpiry();
  return enabled ? enableOfflineMode() : disableOfflineMode();
}

AuthResult AuthService::enableOfflineMode() {
  const authSessionOrigin origin = currentSessionOrigin();
  AuthState copy;
  bool already;
  std::string base_url;
  {
    std::shared_lock lk(mu_);
    copy = state_;
    already = offline_mode_;
    base_url = normalizeAPIBaseURL(base_url_);
  }
  if (already) {
    std::lock_guard session(session_mu_);
    std::shared_lock lk(mu_);
    if (sessionOriginMatchesLocked(origin) && offline_mode_) return Succeeded();
    return Failure("Authentication session changed while confirming offline mode");
  }
  if (copy.Status != kAuthStatusAuthenticated || copy.UserID.empty() || origin.token.empty()) {
    return Failure("Must be online and authenticated to enable offline mode");
  }
  auto checked = refreshTokenInternal(origin.token);
  if (!checked) {
    forceLogoutIfRefreshTokenExpired(checked.error(), origin);
    return Failure("Connect to the internet and sign in before enabling offline mode");
  }
  if (base::TrimmedUnicode(checked->AccessToken) != origin.token || base::TrimmedUnicode(checked->UserID) != base::TrimmedUnicode(copy.UserID) ||
      auth_text::Blank(checked->Email)) {
    return Failure("Authentication session changed; sign in again before enabling offline mode");
  }
  const base::WallTime now = offlineNow();
  const base::WallTime session_end = checked->SessionExpiresAt.ToTimePoint();
  if (checked->SessionExpiresAt.IsZero() || session_end <= now) {
    return Failure("Could not verify the saved sign-in expiry");
  }
  const base::WallTime end = std::min<base::WallTime>(now + kOfflineLimit, session_end);
  const std::string name = auth_text::FirstNonBlank(checked->Name, checked->Email);

  TransitionLock tl = lockAuthorityTransition();
  {
    std::shared_lock lk(mu_);
    if (!sessionOriginMatchesLocked(origin) || state_ != copy ||
        normalizeAPIBaseURL(base_url_) != base_url) {
      return Failure("Authentication session changed while enabling offline mode");
    }
  }
  // Offline mode lives on the stored session, also when the sign-in was not remembered.
  SessionData stored = *checked;
  stored.Name = name;
  if (auto write_err = writeSessionDataFile(stored)) {
    base::Error clear_err = clearSessionFile();
    tl.ReleaseAuthority();
    tl.ReleaseSession();
    transitionSessionIfCurrent(origin, false,
                               AuthState{std::string(kAuthStatusUnauthenticated), "", "", ""});
    return SignedOutFailure(write_err, clear_err);
  }
  {
    std::unique_lock lk(mu_);
    offline_mode_ = true;
    offline_expires_ = end;
    ++session_generation_;
    stopRefreshLoopLocked();
    state_ =
        AuthState{std::string(kAuthStatusAuthenticated), checked->UserID, checked->Email, name};
    remember_session_ = true;
    publishProductAnalyticsAuthorityLocked();
  }
  tl.ReleaseAuthority();
  tl.ReleaseSession();
  emitAuthState();
  return Succeeded();
}

AuthResult AuthService::disableOfflineMode() {
  const authSessionOrigin origin = currentSessionOrigin();
  std::string user_id, raw_base_url;
  {
    std::shared_lock lk(mu_);
    // Nothing to switch off: the session as it stands is left alone (it may be one that was
    // deliberately not stored, and that is no reason to sign out).
    if (!offline_mode_) return Succeeded();
    user_id = state_.UserID;
    raw_base_url = base_url_;
  }
  std::optional<SessionData> checked;
  if (auto c = refreshTokenInternal(origin.token);
      c && !c->UserID.empty() && c->UserID == user_id && !c->Email.empty()) {
    checked = std::move(*c);
    checked->Name = auth_text::FirstNonBlank(checked->Name, checked->Email);
  }

  TransitionLock tl = lockAuthorityTransition();
  {
    std::unique_lock lk(mu_);
    if (!sessionOriginMatchesLocked(origin) || base_url_ != raw_base_url) {
      return Failure("Authentication session changed while disabling offline mode");
    }
    offline_mode_ = false;
    offline_expires_.reset();
    ++session_generation_;
  }
  base::Error failure;
  SessionData to_store;
  if (checked) {
    to_store = *checked;
  } else if (auto stored = loadPersistedSessionFile()) {
    to_store = std::move(*stored);
  } else {
    failure = stored.error();
  }
  if (!failure) failure = writeSessionDataFile(to_store);
  base::Error clear_err;
  if (failure) clear_err = clearSessionFile();
  bool signed_out = false;
  {
    std::unique_lock lk(mu_);
    if (failure || !checked) {
      access_token_.clear();
      api_jwt_.clear();
      refresh_token_str_.clear();
      state_ = AuthState{std::string(kAuthStatusUnauthenticated), "", "", ""};
      ++authority_session_generation_;
      stopRefreshLoopLocked();
      remember_session_ = false;
      signed_out = true;
    } else {
      access_token_ = checked->AccessToken;
      refresh_token_str_ = checked->AccessToken;
      api_jwt_ = checked->APIToken;
      state_ = AuthState{std::string(kAuthStatusAuthenticated), checked->UserID, checked->Email,
                         checked->Name};
      startRefreshLoopLocked();
    }
    publishProductAnalyticsAuthorityLocked();
  }
  tl.ReleaseAuthority();
  tl.ReleaseSession();
  emitAuthState();
  if (failure) return SignedOutFailure(failure, clear_err);
  AuthResult r = Succeeded();
  r.SessionInvalidated = signed_out;
  return r;
}

}  // namespace ombrel::app
