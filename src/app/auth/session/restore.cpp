// The start-up restore of the persisted session, and the transitions it shares with the
// re-validation: the commit of a restored session, the conditional sign-out of a still-current
// session and the forced sign-out after the server rejected a session.
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "app/auth/tokens/token_rules.h"
#include "base/errors/log.h"
#include "base/text/quote.h"

namespace ombrel::app {
namespace {


AuthState Unauthenticated() {
  return AuthState{std::string(kAuthStatusUnauthenticated), "", "", ""};
}

}  // namespace

std::pair<bool, base::Error> AuthService::transitionSessionIfCurrent(
    const authSessionOrigin& origin, bool clear_file, AuthState next, bool unchecked) {
  TransitionLock tl = lockAuthorityTransition();
  {
    std::unique_lock lk(mu_);
    if (!sessionOriginMatchesLocked(origin)) return {false, {}};
    // Marked before the session ends, so that no snapshot in between names a guest.
    if (unchecked) unchecked_generation_ = session_generation_ + 1;  // endSessionLocked's step
    endSessionLocked(next.Status);
    state_ = std::move(next);
    publishProductAnalyticsAuthorityLocked();
  }
  tl.ReleaseAuthority();
  base::Error clear_err;
  if (clear_file) clear_err = clearSessionFile();
  tl.ReleaseSession();
  emitAuthState();
  return {true, std::move(clear_err)};
}

base::Result<AuthService::RestoreCommit> AuthService::commitRestoredSession(
    const authSessionOrigin& origin, bool persist, const SessionData& data) {
  TransitionLock tl = lockAuthorityTransition();
  uint64_t noted;
  {
    std::shared_lock lk(mu_);
    if (!sessionOriginMatchesLocked(origin)) return RestoreCommit{};
    noted = session_generation_;
  }
  if (persist) {
    TRY(persistSessionFile(data.AccessToken, data.UserID, data.Email, data.Name));
  }
  RestoreCommit out;
  {
    std::unique_lock lk(mu_);
    if (session_generation_ != noted) return RestoreCommit{};  // the written file stays
    access_token_ = data.AccessToken;
    api_jwt_ = data.APIToken;
    refresh_token_str_ = data.AccessToken;
    state_ = AuthState{std::string(kAuthStatusAuthenticated), data.UserID, data.Email, data.Name};
    remember_session_ = true;  // it came from the stored session
    ++session_generation_;
    ++authority_session_generation_;
    out = RestoreCommit{base::TrimmedUnicode(data.AccessToken), session_generation_, true};
    publishProductAnalyticsAuthorityLocked();
  }
  tl.ReleaseAuthority();
  tl.ReleaseSession();
  emitAuthState();
  startRefreshLoop();
  return out;
}

bool AuthService::forceLogoutIfRefreshTokenExpired(const base::Error& err,
                                                   std::optional<authSessionOrigin> origin) {
  if (!shouldForceLogoutOnRefreshError(err)) return false;
  const authSessionOrigin o = origin ? *origin : currentSessionOrigin();
  TransitionLock tl = lockAuthorityTransition();
  {
    std::unique_lock lk(mu_);
    if (!sessionOriginMatchesLocked(o)) return false;
    endSessionLocked(kAuthStatusUnauthenticated);
  }
  tl.ReleaseAuthority();
  if (auto clear_err = clearSessionFile()) {
    base::Logf("Failed to clear expired session: {}\n", clear_err.Message());
  }
  tl.ReleaseSession();
  if (emitAuthState()) emitSessionExpiredNotice();
  return true;
}

void AuthService::startInitialSessionRestore(const authSessionOrigin& origin,
                                             std::chrono::nanoseconds deadline) {
  tasks_.Spawn([this, origin] {
    restoreSessionForOrigin(origin);
    completeInitialSessionRestore();
  });
  tasks_.Spawn([this, origin, deadline] { enforceSessionRestoreDeadline(origin, deadline); });
}

void AuthService::restoreSessionForOrigin(const authSessionOrigin& origin) {
  base::Result<SessionData> stored = base::Fail(base::Error::New("not read"));
  {
    std::lock_guard lk(session_mu_);
    if (!sessionOriginMatches(origin)) return;
    stored = loadPersistedSessionFile();
  }
  if (!stored) {
    // No file, a marker, an unreadable or undecodable file: nothing to ask the server.
    transitionSessionIfCurrent(origin, false, Unauthenticated());
    return;
  }
  std::string token = base::TrimmedUnicode(stored->AccessToken);
  if (token.empty()) token = base::TrimmedUnicode(stored->RefreshToken);
  if (token.empty()) {
    // A file without a token (the tombstone of a clear that could not delete it) holds no
    // session to keep.
    transitionSessionIfCurrent(origin, true, Unauthenticated());
    return;
  }

  auto checked = refreshTokenInternal(token);
  if (!checked) {
    const base::Error& err = checked.error();
    // Our own context ended: the shell or the service is going away, not the session.
    if (base::Is(err, base::ContextCanceled())) return;
    if (forceLogoutIfRefreshTokenExpired(err, origin) || !sessionOriginMatches(origin)) return;
    // Only the product API's refusal, handled above, ends the stored session. Whatever else
    // failed (no route, a captive portal, a TLS-intercepting proxy, a busy server, a reply
    // that is not the API's) said nothing about it: the file stays for the next start.
    base::Logf("[Auth] session restore failed keep_session=true err={}",
               base::Quote(err.Message()));
    transitionSessionIfCurrent(origin, false, Unauthenticated(), true);
    return;
  }
  if (!sessionOriginMatches(origin)) return;
  auto resolved = resolveSessionProfile(std::move(*checked));
  if (!resolved) {
    forceLogoutIfRefreshTokenExpired(resolved.error(), origin);
    return;
  }
  if (!sessionOriginMatches(origin)) return;
  auto commit = commitRestoredSession(origin, true, *resolved);
  if (!commit) {
    base::Logf("[Auth] restored session not committed err={}",
               base::Quote(commit.error().Message()));
    transitionSessionIfCurrent(origin, true, Unauthenticated());
    return;
  }
  if (commit->committed) {
    authSessionOrigin fresh{commit->token, commit->generation, false};
    tasks_.Spawn([this, fresh] { checkVersionOnLoginForOrigin(fresh.token, fresh); });
  }
}

void AuthService::enforceSessionRestoreDeadline(const authSessionOrigin& origin,
                                                std::chrono::nanoseconds deadline) {
  base::Context parent = base::Context::Background();
  {
    std::shared_lock lk(mu_);
    if (shell_ctx_ && shell_ctx_->state()) parent = *shell_ctx_;
  }
  // The wait also ends with the service, and with the restore itself: once it has ended, the
  // origin no longer matches and the deadline could change nothing.
  base::CancelableContext wait = base::WithCancel(parent);
  uint64_t on_lifetime = lifetime_.ctx.OnDone(wait.cancel);
  uint64_t on_restored = initial_restore_done_.ctx.OnDone(wait.cancel);
  base::Error ended = clock_.Sleep(wait.ctx, deadline);
  lifetime_.ctx.RemoveOnDone(on_lifetime);
  initial_restore_done_.ctx.RemoveOnDone(on_restored);
  wait.cancel();
  if (ended) return;
  auto [changed, _] = transitionSessionIfCurrent(origin, false, Unauthenticated(), true);
  if (changed) {
    base::Logf("Authentication restore exceeded {}; showing sign-in recovery\n",
               base::FormatDuration(deadline));
  }
}

void AuthService::completeInitialSessionRestore() { initial_restore_done_.cancel(); }

bool AuthService::waitForInitialSessionRestore(const base::Context& caller) {
  return WaitForSignal(initial_restore_done_.ctx, caller);
}

}  // namespace ombrel::app
