// Injectable time. Code that waits, times out or stamps events takes a Clock so tests can run
// hours of rules instantly on a FakeClock (base/time/fake_clock.h); production passes SystemClock().
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::base {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A one-shot callback scheduled on a clock. Copies share the timer; dropping every handle
// leaves it armed, so fire-and-forget use is fine.
class Timer {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual bool Stop() = 0;
    virtual bool Reset(std::chrono::nanoseconds d) = 0;
  };

  Timer() = default;
  explicit Timer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // True when this call kept the callback from running; false when it had already fired (it
  // may still be running) or was stopped. It does not wait for a running callback.
  bool Stop() { return impl_ && impl_->Stop(); }
  // Schedules the callback d from now, again if it has fired. True when it was still armed.
  bool Reset(std::chrono::nanoseconds d) { return impl_ && impl_->Reset(d); }

 private:
  std::shared_ptr<Impl> impl_;
};

// Periodic ticks delivered to a one-slot channel; a tick that finds the slot full is dropped,
// so a slow reader sees the latest pace, not a backlog. Stopped when the handle goes away.
class Ticker {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void Stop() = 0;
    virtual void Reset(std::chrono::nanoseconds period) = 0;
    Channel<MonoTime>& C() { return ticks_; }

   private:
    Channel<MonoTime> ticks_{1};
  };

  explicit Ticker(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Ticker(Ticker&&) noexcept = default;
  Ticker& operator=(Ticker&& other) noexcept {
    if (this != &other) {
      if (impl_) impl_->Stop();
      impl_ = std::move(other.impl_);
    }
    return *this;
  }
  ~Ticker() {
    if (impl_) impl_->Stop();
  }

  // Each tick carries the time it was due.
  Channel<MonoTime>& C() { return impl_->C(); }
  // No ticks after this returns; one already in the channel stays there.
  void Stop() { impl_->Stop(); }
  // Restarts the period from now.
  void Reset(std::chrono::nanoseconds period) { impl_->Reset(period); }

 private:
  std::shared_ptr<Impl> impl_;
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual MonoTime Now() const = 0;
  virtual WallTime WallNow() const = 0;
  // Returns the context's error if it ends first. d <= 0 returns at once.
  virtual Error Sleep(const Context& ctx, std::chrono::nanoseconds d) = 0;
  // Until the clock reads t (at once when it already does), or the context's error if it ends
  // first. Unlike Sleep(t - Now()), a loop on its own schedule loses no time between reading the
  // clock and starting to wait: the system and fake clocks wait for t itself.
  virtual Error SleepUntil(const Context& ctx, MonoTime t) { return Sleep(ctx, t - Now()); }
  // Runs fn once, d from now: never inside this call and never under a lock of the clock.
  virtual Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) = 0;
  // period must be positive.
  virtual Ticker NewTicker(std::chrono::nanoseconds period) = 0;

  std::chrono::nanoseconds Since(MonoTime t) const { return Now() - t; }
};

// The process-wide real clock. Its timers and tickers are served by one shared thread.
Clock& SystemClock();

}  // namespace ombrel::base
