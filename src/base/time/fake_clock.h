// A clock for tests: time stands still until the test advances it, and timers fire
// synchronously inside Advance, so rules of seconds or hours are tested instantly and in a
// fixed order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/time/clock.h"

namespace ombrel::base {

namespace detail {
struct FakeClockState;
}

class FakeClock final : public Clock {
 public:
  // Starts at 2024-01-01 00:00:00 UTC.
  FakeClock();
  explicit FakeClock(WallTime start);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  MonoTime Now() const override;
  WallTime WallNow() const override;
  // Blocks until the clock has been advanced by d, or the context ends.
  Error Sleep(const Context& ctx, std::chrono::nanoseconds d) override;
  // Blocks until the clock has been advanced to t, or the context ends.
  Error SleepUntil(const Context& ctx, MonoTime t) override;
  // A callback already due (d <= 0) runs at the next Advance, Advance(0) included.
  Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override;
  Ticker NewTicker(std::chrono::nanoseconds period) override;

  // Moves both clocks forward by d (negative counts as zero). Everything that falls due runs
  // on this thread in time order (ties in the order they were armed), each seeing Now() at its
  // due time; timers armed by those callbacks run too if they fall within d.
  void Advance(std::chrono::nanoseconds d);

  // Pending sleepers, armed timers and running tickers.
  size_t Waiters() const;
  // Blocks, in real time up to timeout, until at least n waiters are pending; false on timeout.
  // Lets a test wait for the code under test to reach its sleep before advancing.
  bool BlockUntilWaiters(size_t n,
                         std::chrono::nanoseconds timeout = std::chrono::seconds(30)) const;

 private:
  // Due gives the wake-up time from the clock's state, read under its lock.
  template <typename Due>
  Error SleepLocked(const Context& ctx, Due due);

  std::shared_ptr<detail::FakeClockState> state_;
};

}  // namespace ombrel::base
