// Moves one virtual-joystick axis to a target, at once or as a ramp from 0 with an easing
// curve, writing the axis every 16 ms. Ramps of Interpolate run on a task of their own, one
// per device and axis; InterpolateForExecution ramps on the caller's task under its lease.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/time/clock.h"
#include "engine/interfaces/actuation.h"

namespace ombrel::axis {

inline constexpr std::chrono::milliseconds kTick{16};

class Interpolator final : public engine::AxisInterpolator,
                           public engine::ScopedAxisInterpolator {
 public:
  Interpolator(std::shared_ptr<engine::VJoyController> vjoy, base::Clock& clock);
  // Stops every ramp and waits for their tasks.
  ~Interpolator() override;
  Interpolator(const Interpolator&) = delete;
  Interpolator& operator=(const Interpolator&) = delete;

  base::Error Interpolate(uint64_t device, uint64_t axis, int64_t target, int64_t duration_ms,
                          const std::string& easing) override;
  base::Error SetImmediate(uint64_t device, uint64_t axis, int64_t value) override;
  void Stop() override;
  base::Error InterpolateForExecution(std::shared_ptr<engine::ActionExecutionScope> execution,
                                      uint64_t device, uint64_t axis, int64_t target,
                                      int64_t duration_ms, const std::string& easing) override;

 private:
  using axisKey = std::pair<uint64_t, uint64_t>;  // device, axis
  struct Registration {
    uint64_t id = 0;
    base::CancelFunc cancel;
  };
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void cancelAxis(const axisKey& key);
  void runRamp(const base::Context& ctx, base::Ticker& ticker, base::MonoTime start, uint64_t id,
               axisKey key, int64_t target, int64_t duration_ms, const std::string& easing);
  // The ramp's value at elapsed, and whether it is the last.
  static std::pair<int64_t, bool> valueAt(std::chrono::nanoseconds elapsed, int64_t target,
                                          int64_t duration_ms, const std::string& easing);

  std::shared_ptr<engine::VJoyController> vjoy_;
  base::Clock& clock_;
  std::mutex mu_;
  std::map<axisKey, Registration> cancels_;  // guarded by mu_
  uint64_t next_id_ = 0;                     // guarded by mu_
  std::mutex tasks_mu_;
  std::list<Task> tasks_;  // guarded by tasks_mu_
};

std::shared_ptr<Interpolator> NewInterpolator(std::shared_ptr<engine::VJoyController> vjoy,
                                              base::Clock& clock = base::SystemClock());

}  // namespace ombrel::axis
