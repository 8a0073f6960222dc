// The token provider side of the account service, the re-validation of the session, and the
// account fencing (session revision, authority gate) the pipeline installs.
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "app/auth/tokens/token_rules.h"
#include "base/crypto/sha256.h"

namespace ombrel::app {
namespace {


std::string sessionBearerToken(const SessionData& d) {
  return auth_text::FirstNonBlank(d.APIToken, d.AccessToken);
}

base::Error Changed() { return errAuthSessionChanged(); }

}  // namespace

std::string AuthService::currentBearerLocked() const {
  return auth_text::FirstNonBlank(api_jwt_, access_token_);
}

bool AuthService::refreshSessionMatchesLocked(const std::string& token, uint64_t generation) const {
  return base::TrimmedUnicode(access_token_) == base::TrimmedUnicode(token) && generation == session_generation_;
}

bool AuthService::offlineExpiredLocked() const {
  return offline_mode_ && (!offline_expires_ || offlineNow() >= *offline_expires_);
}

std::string AuthService::AccessToken() {
  checkOfflineExpiry();
  std::shared_lock lk(mu_);
  return currentBearerLocked();
}

base::Result<std::string> AuthService::RefreshToken() {
  return refreshTokenForOrigin(std::nullopt);
}

base::Result<uint64_t> AuthService::RequestTokenGeneration(const std::string& token) {
  const std::string t = base::TrimmedUnicode(token);
  std::shared_lock lk(mu_);
  if (t.empty() || t != currentBearerLocked()) return base::Fail(Changed());
  return session_generation_;
}

base::Result<std::string> AuthService::RefreshTokenForRequest(const std::string& token,
                                                              uint64_t generation) {
  const std::string t = base::TrimmedUnicode(token);
  authSessionOrigin origin;
  {
    std::shared_lock lk(mu_);
    if (generation != session_generation_ || t.empty() || t != currentBearerLocked()) {
      return base::Fail(Changed());
    }
    origin = {base::TrimmedUnicode(access_token_), session_generation_, false};
  }
  return refreshTokenForOrigin(origin);
}

std::string AuthService::GetUserID() {
  checkOfflineExpiry();
  std::shared_lock lk(mu_);
  // Only what the server confirmed: the "sub" inside an unverified token could name anyone,
  // and this ID decides whose data the other services open.
  return base::TrimmedUnicode(state_.UserID);
}

std::string AuthService::sessionRevisionLocked() const {
  const std::string bearer = currentBearerLocked();
  if (state_.Status != kAuthStatusAuthenticated || bearer.empty()) return "";
  std::string key = base::TrimmedUnicode(state_.UserID);
  // Without a confirmed account the session itself is the key; its digest, so that the
  // revision, which other services keep and log, never carries the bearer.
  if (key.empty()) key = "session-" + base::Sha256Hex(bearer).substr(0, 16);
  return key + ":" + std::to_string(authority_session_generation_);
}

std::string AuthService::SessionRevision() {
  std::shared_lock lk(mu_);
  return sessionRevisionLocked();
}

bool AuthService::MutateForCurrentAuthority(const std::string& revision, bool session_scoped,
                                            const std::function<void()>& mutation) {
  if (!mutation) return false;
  std::shared_lock transition(authority_transition_mu_);
  std::string current;
  {
    std::shared_lock lk(mu_);
    if (offlineExpiredLocked()) return false;
    current = sessionRevisionLocked();
  }
  if (session_scoped) {
    const std::string r = base::TrimmedUnicode(revision);
    if (r.empty() || current != r) return false;
  }
  mutation();
  return true;
}

bool AuthService::refreshChangesAuthoritySessionLocked(const SessionData& d) const {
  if (base::TrimmedUnicode(state_.Status) != kAuthStatusAuthenticated) return true;
  const std::string current = base::TrimmedUnicode(state_.UserID);
  const std::string next = base::TrimmedUnicode(d.UserID);
  if (!current.empty() && !next.empty()) return current != next;
  // An ID read from an unverified token may show that the account changed, never that it
  // stayed the same.
  const std::string current_hint =
      current.empty() ? decodeUserIDFromJWT(base::TrimmedUnicode(access_token_)) : current;
  const std::string next_hint = next.empty() ? decodeUserIDFromJWT(base::TrimmedUnicode(d.AccessToken)) : next;
  if (!current_hint.empty() && !next_hint.empty() && current_hint != next_hint) return true;
  return base::TrimmedUnicode(access_token_) != base::TrimmedUnicode(d.AccessToken);
}

bool AuthService::canReuseCurrentSessionAfterRefreshError(const std::string& token,
                                                          const base::Error& err) {
  if (auth_text::Blank(token) || !isTransientRefreshError(err) ||
      shouldForceLogoutOnRefreshError(err)) {
    return false;
  }
  std::shared_lock lk(mu_);
  return state_.Status == kAuthStatusAuthenticated && base::TrimmedUnicode(access_token_) == base::TrimmedUnicode(token);
}

base::Result<std::string> AuthService::refreshTokenForOrigin(
    const std::optional<authSessionOrigin>& origin) {
  checkOfflineExpiry();
  std::string token;
  AuthState snapshot;
  uint64_t generation;
  {
    std::shared_lock lk(mu_);
    token = base::TrimmedUnicode(access_token_);
    snapshot = state_;
    generation = session_generation_;
    if (origin && !sessionOriginMatchesLocked(*origin)) return base::Fail(Changed());
  }

  bool adopted = false;
  if (token.empty()) {
    const std::string status = base::TrimmedUnicode(snapshot.Status);
    if (!status.empty() && status != kAuthStatusLoading) {
      return base::Failf("no session token available");
    }
    // Still restoring: the stored token serves until the restore decides.
    std::string loaded = TRY(loadPersistedSessionToken());
    std::unique_lock lk(mu_);
    if (!base::TrimmedUnicode(access_token_).empty() || session_generation_ != generation || state_ != snapshot) {
      return base::Fail(Changed());
    }
    access_token_ = loaded;
    api_jwt_.clear();
    token = loaded;
    adopted = true;
  }

  base::Result<std::string> result = [&]() -> base::Result<std::string> {
    auto checked = refreshTokenInternal(token);
    if (!checked) {
      const base::Error err = checked.error();
      if (canReuseCurrentSessionAfterRefreshError(token, err)) {
        std::unique_lock lk(mu_);
        if (!refreshSessionMatchesLocked(token, generation)) return base::Fail(Changed());
        api_jwt_.clear();
        return token;
      }
      // A busy or unreachable server rejected nothing, also while restoring (a 429 among
      // them): only a refusal of the session signs out.
      if (shouldForceLogoutOnRefreshError(err) ||
          (isClientAuthFailure(err) && !isTransientRefreshError(err))) {
        return signOutAfterRejectedRefresh(token, generation, err);
      }
      std::shared_lock lk(mu_);
      if (!refreshSessionMatchesLocked(token, generation)) return base::Fail(Changed());
      return base::Fail(err);
    }
    {
      std::shared_lock lk(mu_);
      if (!refreshSessionMatchesLocked(token, generation)) return base::Fail(Changed());
    }
    auto resolved = resolveSessionProfile(std::move(*checked));
    if (!resolved) {
      forceLogoutIfRefreshTokenExpired(resolved.error(),
                                       authSessionOrigin{token, generation, false});
      return base::Fail(resolved.error());
    }
    return commitRefreshedSession(token, generation, *resolved);
  }();

  if (adopted && !result) {
    std::unique_lock lk(mu_);
    if (session_generation_ == generation && access_token_ == token && state_ == snapshot) {
      access_token_.clear();
      api_jwt_.clear();
    }
  }
  return result;
}

base::Result<std::string> AuthService::signOutAfterRejectedRefresh(const std::string& token,
                                                                   uint64_t generation,
                                                                   const base::Error& err) {
  {
    std::shared_lock lk(mu_);
    if (!refreshSessionMatchesLocked(token, generation)) return base::Fail(Changed());
  }
  TransitionLock tl = lockAuthorityTransition();
  {
    std::unique_lock lk(mu_);
    if (!refreshSessionMatchesLocked(token, generation)) return base::Fail(Changed());
    endSessionLocked(kAuthStatusUnauthenticated);
  }
  tl.ReleaseAuthority();
  base::Error clear_err = clearSessionFile();
  tl.ReleaseSession();
  if (emitAuthState() && shouldForceLogoutOnRefreshError(err)) emitSessionExpiredNotice();
  return base::Fail(base::Join(err, clear_err));
}

base::Result<std::string> AuthService::commitRefreshedSession(const std::string& token,
                                                              uint64_t generation,
                                                              const SessionData& d) {
  bool changes;
  bool remembered;
  {
    std::shared_lock lk(mu_);
    if (!refreshSessionMatchesLocked(token, generation)) return base::Fail(Changed());
    changes = refreshChangesAuthoritySessionLocked(d);
    remembered = remember_session_;
  }
  TransitionLock tl = changes ? lockAuthorityTransition() : TransitionLock(session_mu_);
  auto still_current = [&] {
    return refreshSessionMatchesLocked(token, generation) &&
           (tl.HoldsAuthority() || !refreshChangesAuthoritySessionLocked(d));
  };
  {
    std::shared_lock lk(mu_);
    if (!still_current()) return base::Fail(Changed());
  }
  // Only a session the user asked to keep is written back (with the rotated token); a
  // sign-in without "remember me" stays off the disk.
  if (remembered) {
    if (auto err = persistSessionFile(d.AccessToken, d.UserID, d.Email, d.Name)) {
      return base::Fail(base::Wrap(err, "persist refreshed session"));
    }
  }
  {
    std::unique_lock lk(mu_);
    if (!still_current()) return base::Fail(Changed());
    const bool account_changed = refreshChangesAuthoritySessionLocked(d);
    access_token_ = d.AccessToken;
    api_jwt_ = d.APIToken;
    refresh_token_str_ = d.AccessToken;
    state_ = AuthState{std::string(kAuthStatusAuthenticated), d.UserID, d.Email, d.Name};
    ++session_generation_;
    if (account_changed) ++authority_session_generation_;
    publishProductAnalyticsAuthorityLocked();
  }
  tl.ReleaseAuthority();
  tl.ReleaseSession();
  emitAuthState();
  return sessionBearerToken(d);
}

}  // namespace ombrel::app
