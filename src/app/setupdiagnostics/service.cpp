#include "app/setupdiagnostics/service.h"

#include <nlohmann/json.hpp>

#include "app/auth/interfaces.h"
#include "base/formats/bounded_json.h"
#include "base/time/time.h"
#include "base/text/version.h"

namespace ombrel::app {

// Lets the destructor wait for a listener call that is already running.
struct SetupDiagnosticsService::ListenerGuard {
  std::mutex mu;
  SetupDiagnosticsService* service = nullptr;
};

const base::Error& ErrSetupDiagnosticsRequestFailed() {
  static const base::Error e = base::Error::New("setup diagnostics status request failed");
  return e;
}

const base::Error& ErrSetupDiagnosticsNotAccepted() {
  static const base::Error e = base::Error::New("setup diagnostics status was not accepted");
  return e;
}

SetupDiagnosticsService::SetupDiagnosticsService(std::shared_ptr<SetupDiagnosticsAccount> auth,
                                                 SetupDiagnosticsOptions options)
    : auth_(std::move(auth)),
      clock_(options.clock ? *options.clock : base::SystemClock()),
      version_(SetupDiagnosticsVersion(options.version ? *options.version
                                                       : std::string(base::VersionText()))),
      request_timeout_(options.request_timeout),
      listener_guard_(std::make_shared<ListenerGuard>()) {
  listener_guard_->service = this;
  auto [unsubscribe, snapshot] = auth_->addAuthStateListenerWithSnapshot(
      [guard = listener_guard_](const AuthState&, const AuthState&) {
        std::lock_guard g(guard->mu);
        if (!guard->service) return;
        std::lock_guard lk(guard->service->mu_);
        guard->service->syncAuthorityLocked();
      });
  (void)snapshot;  // the first sync happens at the first use
  unsubscribe_ = std::move(unsubscribe);
}

SetupDiagnosticsService::~SetupDiagnosticsService() {
  if (unsubscribe_) unsubscribe_();
  {
    std::lock_guard g(listener_guard_->mu);
    listener_guard_->service = nullptr;
  }
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    pending_.reset();
    cancelSendLocked();
  }
  lifetime_.cancel();
  sender_.JoinAll();
}

void SetupDiagnosticsService::setUsageAllowed(std::function<bool()> allowed) {
  usageAllowed_.store(allowed ? std::make_shared<const std::function<bool()>>(std::move(allowed))
                              : nullptr);
}

bool SetupDiagnosticsService::allowed() const {
  auto fn = usageAllowed_.load();
  return fn && (*fn)();
}

void SetupDiagnosticsService::cancelSendLocked() {
  if (cancelStatus_) std::exchange(cancelStatus_, nullptr)();
}

void SetupDiagnosticsService::syncAuthorityLocked() {
  SetupDiagnosticsSession s = auth_->currentSession();
  if (s.origin.token == origin_.token && s.origin.generation == origin_.generation &&
      !origin_.accountCreated && s.userID == accountID_) {
    return;
  }
  cancelSendLocked();
  const bool account_changed = s.userID.empty() || s.userID != accountID_;
  origin_ = {std::move(s.origin.token), s.origin.generation, false};
  accountID_ = std::move(s.userID);
  ++revision_;
  // Sharing stays off until a preference arrives for the new account.
  if (account_changed) preference_ = {};
}

bool SetupDiagnosticsService::accountCurrentLocked(const std::string& accountID) {
  syncAuthorityLocked();
  return !accountID.empty() && accountID == accountID_ && auth_->sessionOriginMatches(origin_);
}

void SetupDiagnosticsService::applyPreference(const SetupDiagnosticsPreference& preference) {
  std::lock_guard lk(mu_);
  syncAuthorityLocked();
  preference_ = preference;
}

void SetupDiagnosticsService::applyRefreshedPreference(
    const SetupDiagnosticsPreference& preference) {
  std::lock_guard lk(mu_);
  if (preference.Epoch != preference_.Epoch) {
    cancelSendLocked();
    ++revision_;
    pending_.reset();
  }
  preference_ = preference;
}

void SetupDiagnosticsService::stopSharing() {
  std::lock_guard lk(mu_);
  cancelSendLocked();
  ++revision_;
  preference_.Enabled = false;
  pending_.reset();
}

void SetupDiagnosticsService::recordStatus(const std::string& accountID, const std::string& stage,
                                           const std::string& blocker) {
  if (!IsSetupStage(stage) || !IsSetupBlocker(blocker)) return;
  if (!IsReportableSetupVersion(version_)) return;
  std::lock_guard lk(mu_);
  if (closed_ || !accountCurrentLocked(accountID) || !preference_.Enabled || !allowed()) return;
  const base::Time now = base::Time::FromTimePoint(clock_.WallNow()).Local();
  pending_ = setupObservation{preference_.Epoch, stage, blocker, version_,
                              base::FormatRFC3339Nano(now)};
  if (running_) return;
  running_ = true;
  sender_.Spawn([this] { flush(); });
}

void SetupDiagnosticsService::flush() {
  for (;;) {
    setupObservation observation;
    authSessionOrigin origin;
    uint64_t revision = 0;
    std::string accountID;
    {
      std::lock_guard lk(mu_);
      syncAuthorityLocked();
      std::optional<setupObservation> taken = std::exchange(pending_, std::nullopt);
      if (closed_ || !taken || !preference_.Enabled || !allowed()) {
        running_ = false;
        return;
      }
      observation = std::move(*taken);
      origin = origin_;
      revision = revision_;
      accountID = accountID_;
    }

    auto observed = base::ParseRFC3339(observation.observed_at);
    if (!observed ||
        clock_.WallNow() - observed->ToTimePoint() > std::chrono::nanoseconds(kSetupObservationMaxAge)) {
      continue;
    }

    std::optional<base::CancelableContext> deadline;
    {
      std::lock_guard lk(mu_);
      syncAuthorityLocked();
      const bool may_send = !closed_ && revision_ == revision && auth_->sessionOriginMatches(origin) &&
                            preference_.Enabled && allowed();
      if (!may_send) {
        // Still this account's, under the same sharing decision: retried under the new session.
        if (!closed_ && accountID_ == accountID && preference_.Enabled && allowed() &&
            preference_.Epoch == observation.epoch && !pending_) {
          pending_ = std::move(observation);
        }
        continue;
      }
      deadline = base::WithTimeout(lifetime_.ctx, request_timeout_);
      cancelStatus_ = deadline->cancel;
    }
    base::Error err = sendStatus(deadline->ctx, origin, observation);
    deadline->cancel();
    std::lock_guard lk(mu_);
    cancelStatus_ = nullptr;
    // A refusal for the session it was meant for: sharing stays off until a preference again.
    if (err && revision_ == revision && auth_->sessionOriginMatches(origin)) {
      preference_.Enabled = false;
      pending_.reset();
    }
  }
}

base::Error SetupDiagnosticsService::sendStatus(const base::Context& ctx,
                                                const authSessionOrigin& origin,
                                                const setupObservation& observation) {
  if (!allowed()) return base::ContextCanceled();
  if (base::Error err = ctx.Err()) return err;
  if (!auth_->sessionOriginMatches(origin)) return errAuthSessionChanged();
  auto reply = auth_->apiRequestWithContext(ctx, "PUT", kSetupDiagnosticsStatusPath,
                                            SetupObservationJson(observation), origin.token);
  if (!reply) return ErrSetupDiagnosticsRequestFailed();
  if (!auth_->sessionOriginMatches(origin)) return errAuthSessionChanged();
  return setupDiagnosticsStatusAccepted(*reply);
}

base::Error setupDiagnosticsStatusAccepted(std::string_view reply) {
  auto doc = base::ParseJson(reply);
  if (!doc.is_object()) return ErrSetupDiagnosticsNotAccepted();
  auto accepted = doc.find("accepted");
  if (accepted == doc.end() || !accepted->is_boolean() || !accepted->get<bool>()) {
    return ErrSetupDiagnosticsNotAccepted();
  }
  return {};
}

SetupDiagnosticsPreference SetupDiagnosticsService::preference() {
  std::lock_guard lk(mu_);
  return preference_;
}

std::optional<setupObservation> SetupDiagnosticsService::pending() {
  std::lock_guard lk(mu_);
  return pending_;
}

uint64_t SetupDiagnosticsService::revision() {
  std::lock_guard lk(mu_);
  return revision_;
}

std::unique_ptr<SetupDiagnosticsService> NewSetupDiagnosticsService(
    AuthService& auth, SetupDiagnosticsOptions options) {
  return std::make_unique<SetupDiagnosticsService>(
      std::make_shared<AuthServiceDiagnosticsAccount>(auth), std::move(options));
}

}  // namespace ombrel::app
