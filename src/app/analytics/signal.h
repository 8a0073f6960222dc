// A one-slot wake-up: a signal sent while one is pending is dropped, so a burst of signals
// before the waiter runs leads to one wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/concurrency/context.h"

namespace ombrel::app {

class analyticsSignal {
 public:
  enum class Outcome { kSignalled, kTimedOut, kDone };

  void Notify() {
    std::lock_guard lk(mu_);
    pending_ = true;
    cv_.notify_all();
  }

  // Whether a signal waits to be taken; takes nothing.
  bool Pending() {
    std::lock_guard lk(mu_);
    return pending_;
  }

  // Takes a pending signal, or waits for one, the timeout or the end of ctx (in that order of
  // precedence once several hold).
  Outcome Wait(const base::Context& ctx, std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
    const uint64_t id = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    Outcome out = Outcome::kDone;
    {
      std::unique_lock lk(mu_);
      auto ready = [&] { return pending_ || ctx.IsDone(); };
      bool woke = timeout ? cv_.wait_for(lk, *timeout, ready) : (cv_.wait(lk, ready), true);
      if (ctx.IsDone()) {
        out = Outcome::kDone;
      } else if (pending_) {
        pending_ = false;
        out = Outcome::kSignalled;
      } else if (!woke) {
        out = Outcome::kTimedOut;
      }
    }
    ctx.RemoveOnDone(id);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace ombrel::app
