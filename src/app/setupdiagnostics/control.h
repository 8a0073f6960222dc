// What the usage-statistics service, the single gate for sharing, does with setup diagnostics:
// it hands over its lock-free allowed check once while wiring, applies the server's setup
// preference, stops sharing, and forwards the UI's setup-stage reports once it has checked
// their owner. Each call takes the diagnostics lock itself; callers may hold their own lock
// (it comes first in the lock order).
#pragma once

#include <functional>
#include <string>

#include "app/setupdiagnostics/preference.h"

namespace ombrel::app {

class SetupDiagnosticsControl {
 public:
  virtual ~SetupDiagnosticsControl() = default;
  // True while sharing is allowed for the current owner. It must take no lock of the caller:
  // it is called under the diagnostics lock.
  virtual void setUsageAllowed(std::function<bool()> allowed) = 0;
  // On enabling: sync the session, then store the preference.
  virtual void applyPreference(const SetupDiagnosticsPreference& preference) = 0;
  // On a refresh: when the epoch changed, cancel the send in flight, advance the revision and
  // drop the pending observation first; then store the preference.
  virtual void applyRefreshedPreference(const SetupDiagnosticsPreference& preference) = 0;
  // Cancel the send in flight, advance the revision, clear Enabled, drop the pending one.
  virtual void stopSharing() = 0;
  // One setup-stage report of the current, non-guest owner while sharing is allowed.
  virtual void recordStatus(const std::string& accountID, const std::string& stage,
                            const std::string& blocker) = 0;
};

}  // namespace ombrel::app
