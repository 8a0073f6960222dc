// The onboarding start-up gate: the start-up callback finishes it once (without an error when
// the services are ready, else with why not); a time-out finishes it when nothing did first.
// Later results are ignored; the onboarding status waits on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::app {

class StartupGate {
 public:
  explicit StartupGate(base::Clock& clock = base::SystemClock()) : clock_(clock) {}
  ~StartupGate() { timer_.Stop(); }

  // After timeout the gate finishes with "native startup did not become ready within %s".
  void Arm(std::chrono::nanoseconds timeout);
  // True for the call that finished it.
  bool Finish(base::Error err);
  bool Finished() const;
  // The result once finished; the context's error if it ends first.
  base::Error Wait(const base::Context& ctx) const;

 private:
  base::Clock& clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<base::Error> result_;  // guarded by mu_
  base::Timer timer_;
};

// The gate's results.
inline constexpr const char* kStartupStoppedForOtherCopy =
    "native startup stopped before First Start was ready";
inline constexpr const char* kStartupEndedEarly = "native startup ended before First Start was ready";

}  // namespace ombrel::app
