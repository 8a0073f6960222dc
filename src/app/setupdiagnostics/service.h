// Setup diagnostics: while a signed-in user shares usage statistics, the latest first-run setup
// stage and blocker are sent to the product API, linked to the account. At most one
// observation waits; one background sender puts it with the session's own token, and any
// change of account, session or sharing decision underneath it throws it away.
//
// Lock order: the usage-statistics service's lock, then mu_, then the account service's read
// lock (inside the session sync and the origin check). The request runs without mu_; a sync or
// a stop cuts it short through cancelStatus_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/auth/records.h"
#include "app/auth/tasks.h"
#include "app/setupdiagnostics/account.h"
#include "app/setupdiagnostics/control.h"
#include "app/setupdiagnostics/observation.h"
#include "app/setupdiagnostics/preference.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::app {

inline constexpr std::string_view kSetupDiagnosticsStatusPath = "/v1/setup-diagnostics/status";
inline constexpr std::chrono::seconds kSetupDiagnosticsRequestTimeout{5};
inline constexpr std::chrono::minutes kSetupObservationMaxAge{5};

// "setup diagnostics status request failed", "setup diagnostics status was not accepted".
const base::Error& ErrSetupDiagnosticsRequestFailed();
const base::Error& ErrSetupDiagnosticsNotAccepted();

// The verdict of a status reply: none for a JSON object whose "accepted" is true, else
// ErrSetupDiagnosticsNotAccepted.
base::Error setupDiagnosticsStatusAccepted(std::string_view reply);

struct SetupDiagnosticsOptions {
  // Null: base::SystemClock(). Stamps observations and ages them.
  base::Clock* clock = nullptr;
  // The build's version text; none: base::VersionText().
  std::optional<std::string> version;
  std::chrono::nanoseconds request_timeout = kSetupDiagnosticsRequestTimeout;
};

class SetupDiagnosticsService final : public SetupDiagnosticsControl {
 public:
  // Registers the auth-state listener at once.
  SetupDiagnosticsService(std::shared_ptr<SetupDiagnosticsAccount> auth,
                          SetupDiagnosticsOptions options = {});
  // Cancels the request in flight and waits for the sender.
  ~SetupDiagnosticsService() override;
  SetupDiagnosticsService(const SetupDiagnosticsService&) = delete;
  SetupDiagnosticsService& operator=(const SetupDiagnosticsService&) = delete;

  void setUsageAllowed(std::function<bool()> allowed) override;
  void applyPreference(const SetupDiagnosticsPreference& preference) override;
  void applyRefreshedPreference(const SetupDiagnosticsPreference& preference) override;
  void stopSharing() override;
  void recordStatus(const std::string& accountID, const std::string& stage,
                    const std::string& blocker) override;

  // For tests and the UI's diagnostics: copies taken under mu_.
  SetupDiagnosticsPreference preference();
  std::optional<setupObservation> pending();
  uint64_t revision();

 private:
  struct ListenerGuard;

  bool allowed() const;
  void syncAuthorityLocked();
  bool accountCurrentLocked(const std::string& accountID);
  void cancelSendLocked();
  void flush();
  base::Error sendStatus(const base::Context& ctx, const authSessionOrigin& origin,
                         const setupObservation& observation);

  // Set once while wiring.
  std::shared_ptr<SetupDiagnosticsAccount> auth_;
  std::atomic<std::shared_ptr<const std::function<bool()>>> usageAllowed_;
  base::Clock& clock_;
  std::string version_;
  std::chrono::nanoseconds request_timeout_;
  base::CancelableContext lifetime_ = base::WithCancel(base::Context::Background());
  std::shared_ptr<ListenerGuard> listener_guard_;
  Unsubscribe unsubscribe_;

  std::mutex mu_;
  // Guarded by mu_.
  authSessionOrigin origin_;
  std::string accountID_;
  uint64_t revision_ = 0;
  SetupDiagnosticsPreference preference_;
  std::optional<setupObservation> pending_;
  bool running_ = false;
  bool closed_ = false;
  base::CancelFunc cancelStatus_;

  // Last member: joined first.
  TaskGroup sender_;
};

std::unique_ptr<SetupDiagnosticsService> NewSetupDiagnosticsService(
    AuthService& auth, SetupDiagnosticsOptions options = {});

}  // namespace ombrel::app
