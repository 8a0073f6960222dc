// The background re-validation of a signed-in session: every 12 minutes, up to 3 attempts
// 2 s and 4 s apart. Its stop signal is a context: closing it wakes every wait at once.
#include "app/auth/service.h"
#include "app/auth/tokens/token_rules.h"

namespace ombrel::app {
namespace {

constexpr std::chrono::seconds kRefreshInterval{720};
constexpr std::chrono::seconds kRetryWaits[] = {std::chrono::seconds(2), std::chrono::seconds(4)};
constexpr int kAttempts = 3;

}  // namespace

void AuthService::startRefreshLoop() {
  std::unique_lock lk(mu_);
  startRefreshLoopLocked();
}

void AuthService::startRefreshLoopLocked() {
  stopRefreshLoopLocked();
  // Nothing to re-validate: offline, or the session already ended (a listener may sign out
  // before the operation that signed in gets to start the loop).
  if (offline_mode_ || state_.Status != kAuthStatusAuthenticated || access_token_.empty()) return;
  refresh_stop_ = base::WithCancel(lifetime_.ctx);
  base::Context stop = refresh_stop_->ctx;
  tasks_.Spawn([this, stop] { runRefreshLoop(stop); });
}

void AuthService::stopRefreshLoopLocked() {
  if (!refresh_stop_) return;
  refresh_stop_->cancel();
  refresh_stop_.reset();
}

void AuthService::runRefreshLoop(base::Context stop) {
  base::Ticker ticker = clock_.NewTicker(kRefreshInterval);
  for (;;) {
    if (!ticker.C().Receive(stop)) return;
    if (runBackgroundRefreshCycle(stop)) return;
  }
}

bool AuthService::runBackgroundRefreshCycle(const base::Context& stop) {
  const authSessionOrigin origin = currentSessionOrigin();
  base::Error last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (stop.IsDone() || !sessionOriginMatches(origin)) return true;
    auto r = refreshTokenForOrigin(origin);
    if (r) return false;
    if (base::Is(r.error(), errAuthSessionChanged())) return true;
    last = r.error();
    if (attempt + 1 < kAttempts && clock_.Sleep(stop, kRetryWaits[attempt])) return true;
  }
  return handleBackgroundRefreshFailure(last, stop, origin);
}

bool AuthService::handleBackgroundRefreshFailure(const base::Error& err, const base::Context& stop,
                                                 const authSessionOrigin& origin) {
  if (base::Is(err, errAuthSessionChanged())) return true;
  if (stop.IsDone() || !sessionOriginMatches(origin)) return true;
  if (!shouldForceLogoutOnRefreshError(err)) return false;  // again at the next tick
  forceLogoutIfRefreshTokenExpired(err, origin);
  return true;
}

}  // namespace ombrel::app
