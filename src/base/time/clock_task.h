// Internal to the clocks: the schedulable unit that timers and tickers of both the system
// clock and the fake clock are made of.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "base/time/clock.h"

namespace ombrel::base::clock_detail {

// now + d, with d <= 0 meaning now and "practically forever" not overflowing.
inline MonoTime After(MonoTime now, std::chrono::nanoseconds d) {
  constexpr auto kFar = std::chrono::hours(24 * 365 * 100);
  d = std::clamp<std::chrono::nanoseconds>(d, std::chrono::nanoseconds::zero(), kFar);
  return now + std::chrono::duration_cast<MonoTime::duration>(d);
}

struct Task {
  virtual ~Task() = default;
  // Called under the owning clock's lock when due. A positive period re-arms the task
  // (without calling Fire); zero leaves it disarmed and calls Fire once the lock is released.
  virtual std::chrono::nanoseconds OnDueLocked(MonoTime due) = 0;
  virtual void Fire() {}

  // Guarded by the owning clock's lock.
  bool armed = false;
  std::pair<MonoTime, uint64_t> key;
};

}  // namespace ombrel::base::clock_detail
