// Signing out, guest mode, and the end of an expired offline mode.
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "app/auth/tokens/token_rules.h"
#include "base/errors/log.h"

namespace ombrel::app {
namespace {

constexpr std::chrono::seconds kSignOutTimeout{5};

}  // namespace

AuthResult AuthService::Logout() {
  invalidateOAuthFlow();
  TransitionLock tl = lockAuthorityTransition();
  std::string token;
  {
    std::unique_lock lk(mu_);
    token = access_token_;
    endSessionLocked(kAuthStatusUnauthenticated);
    remember_session_ = false;
  }
  tl.ReleaseAuthority();
  base::Error clear_err = clearSessionFile();
  tl.ReleaseSession();
  emitAuthState();
  signOutTokenAsync(token);

  AuthResult r;
  r.SessionInvalidated = true;
  if (!clear_err) {
    r.Success = true;
  } else if (const auto* inv = base::As<persistedSessionInvalidationError>(clear_err);
             inv && inv->durable()) {
    r.Success = true;
    r.Warning = clear_err.Message();
  } else {
    r.Error = clear_err.Message();
  }
  return r;
}

void AuthService::signOutTokenAsync(const std::string& token) {
  const std::string t = base::TrimmedUnicode(token);
  if (t.empty()) return;
  // A fresh context, not the shell's: the server is told even while the window closes.
  tasks_.Spawn([this, t] {
    base::CancelableContext c = base::WithTimeout(base::Context::Background(), kSignOutTimeout);
    base::ScopedCancel done(c.cancel);
    (void)apiRequestWithContext(c.ctx, "POST", "/v1/auth/sign-out", std::nullopt, t);
  });
}

AuthState AuthService::ContinueAsGuest() {
  if (statistics_) statistics_->RecordMilestone("guest_mode_selected", {{"result", "success"}});
  enterGuestMode();
  return GetAuthState();
}

void AuthService::enterGuestMode() {
  invalidateOAuthFlow();
  TransitionLock tl = lockAuthorityTransition();
  {
    std::unique_lock lk(mu_);
    endSessionLocked(kAuthStatusGuest);
    remember_session_ = false;
  }
  tl.ReleaseAuthority();
  if (auto err = clearSessionFile()) {
    base::Logf("Failed to clear guest session: {}\n", err.Message());
  }
  tl.ReleaseSession();
  emitAuthState();
}

bool AuthService::IsOffline() {
  checkOfflineExpiry();
  std::shared_lock lk(mu_);
  return offline_mode_;
}

void AuthService::checkOfflineExpiry() {
  {
    std::shared_lock lk(mu_);
    if (!started_) return;  // no configuration folder yet
    if (!offlineExpiredLocked()) return;
  }
  TransitionLock tl = lockAuthorityTransition();
  bool emit_ui;
  {
    std::unique_lock lk(mu_);
    if (!offlineExpiredLocked()) return;  // another caller ended it first
    endSessionLocked(kAuthStatusUnauthenticated);
    remember_session_ = false;
    emit_ui = canEmitLocked();
  }
  tl.ReleaseAuthority();
  if (auto err = clearSessionFile()) {
    base::Logf("Failed to clear expired offline session: {}\n", err.Message());
  }
  tl.ReleaseSession();
  emitAuthState();
  if (emit_ui) events_->Emit("ombrel:offline-expired", "null");
}

void AuthService::deferOfflineRevocation(const base::Error& err, const authSessionOrigin& origin) {
  if (!shouldForceLogoutOnRefreshError(err)) return;
  tasks_.Spawn([this, err, origin] { forceLogoutIfRefreshTokenExpired(err, origin); });
}

}  // namespace ombrel::app
